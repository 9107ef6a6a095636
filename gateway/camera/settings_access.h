#pragma once
// A camera's settings and methods by their type-library names, through the
// control's IDispatch as every COM client reaches them, with values as JSON.
// The type catalogue says what exists and how a value is spelled; a name the
// catalogue does not know is refused before anything reaches the device.
#include <string>

#include <nlohmann/json.hpp>

#include "camera/camera_hub.h"
#include "host/control_host.h"

namespace kit::gateway {

CommandResult ReadSetting(host::ControlHost& host, const std::string& path);
CommandResult WriteSetting(host::ControlHost& host, const std::string& path,
                           const nlohmann::json& value);
CommandResult ReadAllSettings(host::ControlHost& host);
CommandResult CallMethod(host::ControlHost& host, const std::string& path,
                         const nlohmann::json& arguments);

// The catalogue as JSON: {"objects": [{"name", "interface", "members":
// [{"name", "type", "read", "write", "index", "choices"}]}], "methods": ...}.
nlohmann::json DescribeCatalog();

}  // namespace kit::gateway
