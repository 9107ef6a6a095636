#pragma once
// The registry stand-in's file: where it lives and the locked
// read-change-write cycle that several processes may run at once.
#include <functional>
#include <string>

#include "registry/registry_store.h"

namespace kit::platform {

// The environment variable that names the registry file.
inline constexpr char kRegistryPathVariable[] = "VISTREL_REGISTRY";

// $VISTREL_REGISTRY when set and not empty, else
// $XDG_CONFIG_HOME/vistrel/registry, else $HOME/.config/vistrel/registry.
std::string DefaultRegistryPath();

// Loads the file (a missing file is an empty registry), runs `change`, and
// writes the result back (through a new file renamed over the old one)
// when `change` returns true, all under an exclusive lock on a companion
// file "<path>.lock". Creates the file's directory. False when the file
// cannot be read, parsed, locked or written, or `change` returned false.
bool UpdateRegistryFile(const std::string& path, const std::function<bool(RegistryStore&)>& change);

// Reads the file into `store` (a missing file gives an empty store).
bool ReadRegistryFile(const std::string& path, RegistryStore& store);

}  // namespace kit::platform
