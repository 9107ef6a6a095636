#pragma once
// What the module writes to the classes root of the registry when it is
// registered, and removes when it is unregistered: the two ProgIDs, the
// class's CLSID key and the type library. The file that stands in for the
// registry is kit::platform::DefaultRegistryPath() unless told otherwise.
#include <string>

#include "registry/registry_store.h"
#include "vistrel.h"

namespace vistrel::registration {

// Writes the class's entries (its CLSID key replaced whole) and the type
// library's into `store`, naming `module` as the server.
void register_server(kit::platform::RegistryStore& store, const std::string& module);
// Removes exactly what register_server wrote; the CLSID, TypeLib and
// Interface roots stay.
void unregister_server(kit::platform::RegistryStore& store);

void register_type_library(kit::platform::RegistryStore& store, const std::string& module);
void unregister_type_library(kit::platform::RegistryStore& store);

// The text form of a GUID, "{XXXXXXXX-...}".
std::string guid_text(REFGUID guid);

}  // namespace vistrel::registration
