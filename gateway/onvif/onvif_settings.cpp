#include "onvif/onvif_settings.h"

#include <set>

#include "core/config_reader.h"
#include "core/setting_rows.h"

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

using enum SettingType;
constexpr SettingRow kOnvifRows[] = {
    {.key = "enabled", .type = Boolean, .fallback = "true"},
    {.key = "listen", .help = "the devices' address; default: http's"},
    {.key = "base_port",
     .type = Integer,
     .fallback = "8000",
     .lo = 1,
     .hi = 65535,
     .help = "camera i answers on base_port + i (its own \"onvif: {port: N}\" wins)"},
    {.key = "discovery",
     .type = Boolean,
     .fallback = "true",
     .help = "WS-Discovery (UDP 239.255.255.250:3702) on interface"},
    {.key = "interface", .help = "the address discovery binds to and announces (default: listen)"},
    {.key = "users",
     .type = List,
     .help = "{user, password or password_file}; default: http.users"},
    {.key = "location", .help = "the onvif://www.onvif.org/location/ scope"},
    {.key = "manufacturer", .fallback = "vsgate", .help = "as GetDeviceInformation tells it"},
    {.key = "model", .fallback = "vsgate camera", .help = "as GetDeviceInformation tells it"},
    {.key = "ptz",
     .type = Value,
     .help = "the cameras' PTZ requests: left, right, up, down, zoom_in, zoom_out, stop, "
             "preset_goto, preset_set (paths), repeat_ms, step_ms, presets"},
    {.key = "max_body",
     .type = Integer,
     .fallback = "65536",
     .lo = 4096,
     .hi = 1 << 20,
     .help = "bytes of a SOAP request"},
    {.key = "max_depth",
     .type = Integer,
     .fallback = "32",
     .lo = 8,
     .hi = 256,
     .help = "nesting of a SOAP request"},
    {.key = "subscriptions",
     .type = Integer,
     .fallback = "16",
     .lo = 1,
     .hi = 1000,
     .help = "pull points per camera at once"},
    {.key = "motion_quiet_ms",
     .type = Integer,
     .fallback = "5000",
     .lo = 100,
     .hi = 600000,
     .help = "motion ends when no motion line came this long"},
};
constexpr SettingRow kOnvifCameraRows[] = {
    {.key = "onvif",
     .type = Value,
     .help = "false: not an ONVIF device; or {port, location, ptz} of its own"},
};
constexpr SettingSection kOnvifSection{"onvif", kOnvifRows};
constexpr SettingSection kOnvifCameraSection{"cameras", kOnvifCameraRows};

}  // namespace

std::vector<const SettingSection*> OnvifSettingSections() {
  return {&kOnvifSection, &kOnvifCameraSection};
}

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
    ConfigMistakes mistakes;
    SectionReader r(section, kOnvifSection, mistakes);
    if (!r.Boolean("enabled")) {
      mistakes.ThrowIfAny();
      return std::nullopt;
    }
    if (r.Has("listen")) s.host = r.Text("listen");
    s.base_port = static_cast<int>(r.Integer("base_port"));
    s.discovery = r.Boolean("discovery");
    s.interface = r.Text("interface");
    r.Try([&] {
      if (r.Has("users")) s.users = ReadUsers(section, "onvif");
    });
    s.location = r.Text("location");
    s.manufacturer = r.Text("manufacturer");
    s.model = r.Text("model");
    r.Try([&] { ptz = ReadPtz(r.Node("ptz"), ptz); });
    s.limits.max_bytes = static_cast<size_t>(r.Integer("max_body"));
    s.limits.max_depth = static_cast<int>(r.Integer("max_depth"));
    s.subscriptions = static_cast<int>(r.Integer("subscriptions"));
    s.motion_quiet_ms = static_cast<int>(r.Integer("motion_quiet_ms"));
    mistakes.ThrowIfAny();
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
