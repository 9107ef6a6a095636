/*
 * Turns the mqtt section into an MqttSettings. The row table describes each key's type, default
 * and range; the parser reads through it and then checks what a row cannot express, such as files
 * that go together or topic syntax. Mistakes are gathered rather than ending the parse at the
 * first, so half-valid values exist until ThrowIfAny, and settings are returned only when none
 * were recorded.
 */
#include "mqtt/mqtt_settings.h"

#include <unistd.h>

#include "core/config_reader.h"
#include "mqtt/topics.h"

namespace kit::gateway::mqtt {
namespace {

std::string HostName() {
  // The zeroed buffer and the size less one keep the last byte NUL even when a long name is cut. A
  // name that cannot be a topic level falls back to a fixed one, so the result can always serve as
  // gateway_id.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !IsTopicLevel(name)) return "vsgate";
  return name;
}

bool ValidPrefix(const std::string& prefix) {
  if (prefix.empty()) return false;
  // Tests each piece between slashes. "site/a" tests "site", then "a", and passes; "site/" fails
  // on the empty level after its slash, as do "/a" and "a//b".
  for (size_t start = 0;;) {
    const size_t slash = prefix.find('/', start);
    if (!IsTopicLevel(
            prefix.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
      return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

using enum SettingType;
// Dotted keys lie inside the tls map. The port's real default is chosen in ParseMqttSettings, and
// the default buttons are also written in MqttSettings, which is where the parser takes them from,
// so change both together.
constexpr SettingRow kMqttRows[] = {
    {.key = "host", .help = "the broker (required)"},
    {.key = "port",
     .type = Integer,
     .fallback = "1883",
     .lo = 1,
     .hi = 65535,
     .help = "8883 by default with tls"},
    {.key = "user", .help = "the broker's account"},
    {.key = "password", .type = Secret, .help = "or password_file"},
    {.key = "password_file", .help = "a file whose first line is the password"},
    {.key = "tls", .type = Map, .help = "check the broker; cert_file and key_file go together"},
    {.key = "tls.ca_file", .help = "the broker's CA (required with tls)"},
    {.key = "tls.cert_file", .help = "a client certificate"},
    {.key = "tls.key_file", .help = "its key"},
    {.key = "protocol",
     .type = Choice,
     .fallback = "auto",
     .choices = "auto|5|3.1.1",
     .help = "auto: 5 where the broker offers it, else 3.1.1"},
    {.key = "prefix", .fallback = "vistrel", .help = "topics start PREFIX/CAMERA/..."},
    {.key = "gateway_id", .help = "default: the host name; unique per broker"},
    {.key = "qos", .type = Integer, .fallback = "1", .lo = 0, .hi = 2},
    {.key = "keepalive",
     .type = Integer,
     .fallback = "60",
     .lo = 5,
     .hi = 65535,
     .help = "seconds; the broker says offline after 1.5 times this"},
    {.key = "motion_off_after",
     .type = Integer,
     .fallback = "30",
     .lo = 1,
     .hi = 86400,
     .help = "seconds without a motion line before motion is OFF"},
    {.key = "queue_limit",
     .type = Integer,
     .fallback = "1000",
     .lo = 1,
     .hi = 1000000,
     .help = "messages kept per camera while the broker is away"},
    {.key = "snapshot_on_motion", .type = Boolean, .fallback = "true"},
    {.key = "homeassistant", .help = "discovery prefix; discovery is on when given"},
    {.key = "discovery", .type = Boolean, .fallback = "true"},
    {.key = "ptz_buttons",
     .type = List,
     .fallback = "[left, right, up, down]",
     .help = "Home Assistant buttons, one per PTZ request"},
};

}  // namespace

const SettingSection kMqttSection{"mqtt", kMqttRows};

namespace {

// A readable file named by the row `key`, or "" when the key is absent.
std::string ReadFileName(SectionReader& r, std::string_view key) {
  const std::string path = r.Text(key);
  // The message names the key without its map: "tls.ca_file" becomes "ca_file". A key without a
  // dot stays whole, because npos + 1 is 0. The path is returned even when unreadable, so the
  // later checks for missing files do not report it a second time.
  r.Try([&] {
    if (!path.empty() && access(path.c_str(), R_OK) != 0)
      throw ConfigError(r.Node(key), "\"" + std::string(key.substr(key.find('.') + 1)) +
                                         "\": cannot read \"" + path + "\"");
  });
  return path;
}

std::vector<std::string> ReadRequests(const YAML::Node& list,
                                      const std::vector<std::string>& fallback) {
  // Only an absent list takes the fallback; an empty one is valid and gives no requests.
  if (!list) return fallback;
  if (!list.IsSequence()) throw ConfigError(list, "\"ptz_buttons\" must be a list of PTZ requests");
  std::vector<std::string> requests;
  for (const auto& item : list) {
    if (!item.IsScalar() || item.Scalar().empty())
      throw ConfigError(item, "each of \"ptz_buttons\" must be a PTZ request");
    requests.push_back(item.Scalar());
  }
  return requests;
}

}  // namespace

MqttSettings ParseMqttSettings(const YAML::Node& section) {
  ConfigMistakes mistakes;
  SectionReader r(section, kMqttSection, mistakes);
  MqttSettings s;
  ClientOptions& c = s.client;
  c.host = r.Text("host");
  r.Try([&] {
    if (c.host.empty()) throw ConfigError(section, "\"mqtt\" needs \"host\", the broker's address");
    CheckNotFalseIpv4(section["host"], c.host, "mqtt.host");
  });
  if (r.Has("tls")) {
    c.ca_file = ReadFileName(r, "tls.ca_file");
    c.cert_file = ReadFileName(r, "tls.cert_file");
    c.key_file = ReadFileName(r, "tls.key_file");
    r.Try([&] {
      if (c.ca_file.empty()) throw ConfigError(r.Node("tls"), "\"tls\" needs \"ca_file\"");
      if (c.cert_file.empty() != c.key_file.empty())
        throw ConfigError(r.Node("tls"), "\"cert_file\" and \"key_file\" go together");
    });
  }
  // Has to follow the TLS block, because the default depends on ca_file: 8883 when it is set, else
  // 1883. A port given in the section wins over both.
  c.port = static_cast<int>(r.Integer("port", c.ca_file.empty() ? 1883 : 8883));
  c.user = r.Text("user");
  c.password = r.Secret("password");
  const std::string protocol = r.Choice("protocol");
  c.protocol = protocol == "5"       ? Protocol::v5
               : protocol == "3.1.1" ? Protocol::v311
                                     : Protocol::automatic;
  c.qos = static_cast<int>(r.Integer("qos"));
  c.keepalive_s = static_cast<int>(r.Integer("keepalive"));

  s.prefix = r.Text("prefix");
  r.Try([&] {
    if (!ValidPrefix(s.prefix))
      throw ConfigError(
          section["prefix"],
          "\"prefix\" must be topic levels without wildcards, e.g. vistrel or site/a");
  });
  s.gateway_id = r.Text("gateway_id");
  // HostName returns only valid topic levels, so the check below can fail only for an id that was
  // configured.
  if (s.gateway_id.empty()) s.gateway_id = HostName();
  r.Try([&] {
    if (!IsTopicLevel(s.gateway_id))
      throw ConfigError(section["gateway_id"],
                        "\"gateway_id\" must be one topic level (no '/', '+' or '#')");
  });
  s.motion_off_after = std::chrono::seconds(r.Integer("motion_off_after"));
  s.queue_limit = static_cast<size_t>(r.Integer("queue_limit"));
  s.snapshot_on_motion = r.Boolean("snapshot_on_motion");
  s.discovery_prefix = r.Text("homeassistant");
  r.Try([&] {
    if (!s.discovery_prefix.empty() && !ValidPrefix(s.discovery_prefix))
      throw ConfigError(section["homeassistant"],
                        "\"homeassistant\" must be a topic prefix without wildcards");
  });
  // Switching discovery off wins over a given prefix, since an empty prefix is what means off.
  // Clearing it after the check still lets a malformed prefix be reported.
  if (!r.Boolean("discovery")) s.discovery_prefix.clear();
  // At this point s.ptz_buttons still holds the struct's defaults, which serve as the fallback.
  r.Try([&] { s.ptz_buttons = ReadRequests(r.Node("ptz_buttons"), s.ptz_buttons); });
  mistakes.ThrowIfAny();
  // A broker closes the older of two connections with the same client id, so two gateways sharing
  // a gateway_id would keep pushing each other off.
  c.client_id = "vsgate-" + s.gateway_id;
  return s;
}

}  // namespace kit::gateway::mqtt
