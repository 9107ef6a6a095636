#include "onvif/onvif_settings.h"

#include <set>

#include "core/config_reader.h"

namespace kit::gateway::onvif {
namespace {

struct PtzKey {
  const char* key;
  std::string PtzRequests::*field;
};
constexpr PtzKey kPtzKeys[] = {
    {"left", &PtzRequests::left},
    {"right", &PtzRequests::right},
    {"up", &PtzRequests::up},
    {"down", &PtzRequests::down},
    {"zoom_in", &PtzRequests::zoom_in},
    {"zoom_out", &PtzRequests::zoom_out},
    {"stop", &PtzRequests::stop},
    {"preset_goto", &PtzRequests::preset_goto},
    {"preset_set", &PtzRequests::preset_set},
};

bool ValidRequest(const std::string& r) {
  if (r.size() > 128 || r.find("..") != std::string::npos) return false;
  for (unsigned char c : r)
    if (c <= ' ' || c >= 127) return false;
  return true;
}

PtzRequests ReadPtz(const YAML::Node& node, PtzRequests ptz) {
  if (!node.IsDefined() || node.IsNull()) return ptz;
  RequireMap(node, "\"onvif.ptz\"");
  std::vector<std::string> keys = {"repeat_ms", "step_ms", "presets"};
  for (const auto& k : kPtzKeys) keys.push_back(k.key);
  CheckKeys(node, keys, "\"onvif.ptz\"");
  for (const auto& k : kPtzKeys) {
    std::string value = ReadString(node, k.key, ptz.*k.field);
    if (!value.empty() && !ValidRequest(value))
      throw ConfigError(node[k.key], std::string("\"") + k.key +
                                         "\" must be a PTZ request path: at most 128 visible "
                                         "characters, no spaces, no \"..\"");
    ptz.*k.field = std::move(value);
  }
  ptz.repeat_ms = static_cast<int>(ReadInteger(node, "repeat_ms", ptz.repeat_ms, 50, 10000));
  ptz.step_ms = static_cast<int>(ReadInteger(node, "step_ms", ptz.step_ms, 10, 10000));
  ptz.presets = static_cast<int>(ReadInteger(node, "presets", ptz.presets, 1, 255));
  return ptz;
}

}  // namespace

bool OnvifSettings::operator==(const OnvifSettings& o) const {
  return host == o.host && base_port == o.base_port && discovery == o.discovery &&
         interface == o.interface && users == o.users && location == o.location &&
         manufacturer == o.manufacturer && model == o.model && rtsp_host == o.rtsp_host &&
         rtsp_port == o.rtsp_port && rtsp_enabled == o.rtsp_enabled && h264 == o.h264 &&
         limits.max_bytes == o.limits.max_bytes && limits.max_depth == o.limits.max_depth &&
         subscriptions == o.subscriptions && motion_quiet_ms == o.motion_quiet_ms &&
         cameras == o.cameras;
}

std::optional<OnvifSettings> ParseOnvifSettings(const Config& config) {
  const YAML::Node section = config.root["onvif"];
  if (!section.IsDefined()) return std::nullopt;
  OnvifSettings s;
  s.host = config.http.listen.host;
  s.users = config.http.users;
  PtzRequests ptz;
  if (!section.IsNull()) {
    RequireMap(section, "\"onvif\"");
    CheckKeys(section,
              {"enabled", "listen", "base_port", "discovery", "interface", "users", "location",
               "manufacturer", "model", "ptz", "max_body", "max_depth", "subscriptions",
               "motion_quiet_ms"},
              "\"onvif\"");
    if (!ReadBool(section, "enabled", true)) return std::nullopt;
    s.host = ReadString(section, "listen", s.host);
    s.base_port = static_cast<int>(ReadInteger(section, "base_port", s.base_port, 1, 65535));
    s.discovery = ReadBool(section, "discovery", true);
    s.interface = ReadString(section, "interface", "");
    if (section["users"].IsDefined()) s.users = ReadUsers(section, "onvif");
    s.location = ReadString(section, "location", "");
    s.manufacturer = ReadString(section, "manufacturer", s.manufacturer);
    s.model = ReadString(section, "model", s.model);
    ptz = ReadPtz(section["ptz"], ptz);
    s.limits.max_bytes = static_cast<size_t>(
        ReadInteger(section, "max_body", static_cast<long>(s.limits.max_bytes), 4096, 1 << 20));
    s.limits.max_depth = static_cast<int>(ReadInteger(section, "max_depth", 32, 8, 256));
    s.subscriptions = static_cast<int>(ReadInteger(section, "subscriptions", 16, 1, 1000));
    s.motion_quiet_ms =
        static_cast<int>(ReadInteger(section, "motion_quiet_ms", 5000, 100, 600000));
  }
  if (s.discovery && s.interface.empty() && s.host == "0.0.0.0")
    throw ConfigError(section,
                      "\"onvif\" with discovery on a listen address of 0.0.0.0 needs "
                      "\"interface\", the address to announce");
  if (s.interface.empty()) s.interface = s.host;
  std::set<int> ports;
  int index = 0;
  for (const auto& camera : config.cameras) {
    OnvifCamera c{camera.name, index, s.base_port + index, s.location, ptz, 0};
    // The h264 part's rate, read as it reads it, to report it.
    const YAML::Node h264 = config.root["h264"];
    if (camera.node["h264_kbit"].IsDefined() && camera.node["h264_kbit"].IsScalar())
      c.h264_kbit = camera.node["h264_kbit"].as<int>(0);
    else if (h264.IsDefined() && h264.IsMap() && h264["kbit"].IsDefined() &&
             h264["kbit"].IsScalar())
      c.h264_kbit = h264["kbit"].as<int>(0);
    ++index;
    const YAML::Node own = camera.node["onvif"];
    if (own.IsDefined() && own.IsScalar() && !ReadBool(camera.node, "onvif", true)) continue;
    if (own.IsDefined() && !own.IsNull() && !own.IsScalar()) {
      RequireMap(own, "a camera's \"onvif\"");
      CheckKeys(own, {"port", "location", "ptz"}, "a camera's \"onvif\"");
      c.port = static_cast<int>(ReadInteger(own, "port", c.port, 1, 65535));
      c.location = ReadString(own, "location", c.location);
      c.ptz = ReadPtz(own["ptz"], c.ptz);
    }
    if (c.port > 65535)
      throw ConfigError(camera.node, "\"onvif.base_port\" plus this camera's index is past 65535");
    if (!ports.insert(c.port).second)
      throw ConfigError(own.IsDefined() ? own : camera.node,
                        "ONVIF port " + std::to_string(c.port) + " is taken by another camera");
    s.cameras.push_back(std::move(c));
  }
  return s;
}

}  // namespace kit::gateway::onvif
