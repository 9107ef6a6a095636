#pragma once
// A camera's status as JSON, the same for the HTTP API, MQTT and the console.
#include <nlohmann/json.hpp>

#include "camera/camera_hub.h"

namespace kit::gateway {

nlohmann::json StatusJson(const CameraStatus& status);
nlohmann::json StreamJson(const CameraStream& stream);
// The hex text of an SDP config= (and of the JSON's "config").
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace kit::gateway
