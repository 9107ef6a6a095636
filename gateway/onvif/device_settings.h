#pragma once
// The camera's settings as the ONVIF services read them, each kept for a
// moment: a GetProfiles from every NVR on the network would otherwise cost
// one command-line exchange with the device per value. A write goes to the
// device at once and drops what was kept of that value.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "camera/camera_hub.h"

namespace kit::gateway::onvif {

class DeviceSettings {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DeviceSettings(CameraHub& hub, std::chrono::milliseconds keep = std::chrono::seconds(3));

  // The value, or nullopt when the camera cannot say now.
  std::optional<nlohmann::json> Read(const std::string& camera, const std::string& path);
  // Read as a number (an enumeration by its constant's value); `fallback` when unknown.
  long Number(const std::string& camera, const std::string& path, long fallback);
  CommandResult Write(const std::string& camera, const std::string& path,
                      const nlohmann::json& value);
  // The range the type library gives a setting; nullopt when it gives none.
  std::optional<std::pair<long, long>> Range(const std::string& path) const;
  // The value of an enumeration constant ("zelCBR1Mb" -> 5).
  std::optional<long> Constant(const std::string& path, const std::string& name) const;

 private:
  CameraHub& hub_;
  std::chrono::milliseconds keep_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<Clock::time_point, nlohmann::json>> kept_;
  mutable std::mutex describe_mutex_;
  mutable nlohmann::json described_;  // the type library, once it is known
};

}  // namespace kit::gateway::onvif
