#include "mqtt/mqtt_settings.h"

#include <unistd.h>

#include "core/config_reader.h"
#include "mqtt/topics.h"

namespace kit::gateway::mqtt {
namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !IsTopicLevel(name)) return "vsgate";
  return name;
}

// A readable file named by `key` of `node`, or "" when the key is absent.
std::string ReadFileName(const YAML::Node& node, const char* key) {
  const std::string path = ReadString(node, key, "");
  if (!path.empty() && access(path.c_str(), R_OK) != 0)
    throw ConfigError(node[key], std::string("\"") + key + "\": cannot read \"" + path + "\"");
  return path;
}

void ReadTls(const YAML::Node& tls, ClientOptions& client) {
  RequireMap(tls, "\"tls\"");
  CheckKeys(tls, {"ca_file", "cert_file", "key_file"}, "\"tls\"");
  client.ca_file = ReadFileName(tls, "ca_file");
  client.cert_file = ReadFileName(tls, "cert_file");
  client.key_file = ReadFileName(tls, "key_file");
  if (client.ca_file.empty()) throw ConfigError(tls, "\"tls\" needs \"ca_file\"");
  if (client.cert_file.empty() != client.key_file.empty())
    throw ConfigError(tls, "\"cert_file\" and \"key_file\" go together");
}

Protocol ReadProtocol(const YAML::Node& section) {
  const std::string p = ReadChoice(section, "protocol", "auto", {"auto", "5", "3.1.1"});
  return p == "5" ? Protocol::v5 : p == "3.1.1" ? Protocol::v311 : Protocol::automatic;
}

bool ValidPrefix(const std::string& prefix) {
  if (prefix.empty()) return false;
  for (size_t start = 0;;) {
    const size_t slash = prefix.find('/', start);
    if (!IsTopicLevel(
            prefix.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
      return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> ReadRequests(const YAML::Node& section,
                                      const std::vector<std::string>& fallback) {
  const YAML::Node list = section["ptz_buttons"];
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

// Each key is read on its own, so that one check names every mistake.
MqttSettings ParseMqttSettings(const YAML::Node& section) {
  RequireMap(section, "\"mqtt\"");
  ConfigMistakes mistakes;
  mistakes.Try([&] {
    CheckKeys(section,
              {"host", "port", "user", "password", "password_file", "tls", "protocol", "prefix",
               "gateway_id", "qos", "keepalive", "motion_off_after", "queue_limit",
               "snapshot_on_motion", "homeassistant", "discovery", "ptz_buttons"},
              "\"mqtt\"");
  });
  MqttSettings s;
  ClientOptions& c = s.client;
  mistakes.Try([&] {
    c.host = ReadString(section, "host", "");
    if (c.host.empty()) throw ConfigError(section, "\"mqtt\" needs \"host\", the broker's address");
    CheckNotFalseIpv4(section["host"], c.host, "mqtt.host");
  });
  mistakes.Try([&] {
    if (section["tls"]) ReadTls(section["tls"], c);
  });
  mistakes.Try([&] {
    c.port =
        static_cast<int>(ReadInteger(section, "port", c.ca_file.empty() ? 1883 : 8883, 1, 65535));
  });
  mistakes.Try([&] { c.user = ReadString(section, "user", ""); });
  mistakes.Try([&] { c.password = ReadSecret(section, "password", "password_file", ""); });
  mistakes.Try([&] { c.protocol = ReadProtocol(section); });
  mistakes.Try([&] { c.qos = static_cast<int>(ReadInteger(section, "qos", 1, 0, 2)); });
  mistakes.Try(
      [&] { c.keepalive_s = static_cast<int>(ReadInteger(section, "keepalive", 60, 5, 65535)); });

  mistakes.Try([&] {
    s.prefix = ReadString(section, "prefix", s.prefix);
    if (!ValidPrefix(s.prefix))
      throw ConfigError(
          section["prefix"],
          "\"prefix\" must be topic levels without wildcards, e.g. vistrel or site/a");
  });
  mistakes.Try([&] {
    s.gateway_id = ReadString(section, "gateway_id", "");
    if (s.gateway_id.empty()) s.gateway_id = HostName();
    if (!IsTopicLevel(s.gateway_id))
      throw ConfigError(section["gateway_id"],
                        "\"gateway_id\" must be one topic level (no '/', '+' or '#')");
  });
  mistakes.Try([&] {
    s.motion_off_after =
        std::chrono::seconds(ReadInteger(section, "motion_off_after", 30, 1, 86400));
  });
  mistakes.Try([&] {
    s.queue_limit = static_cast<size_t>(ReadInteger(section, "queue_limit", 1000, 1, 1000000));
  });
  mistakes.Try([&] { s.snapshot_on_motion = ReadBool(section, "snapshot_on_motion", true); });
  mistakes.Try([&] {
    s.discovery_prefix = ReadString(section, "homeassistant", "");
    if (!s.discovery_prefix.empty() && !ValidPrefix(s.discovery_prefix))
      throw ConfigError(section["homeassistant"],
                        "\"homeassistant\" must be a topic prefix without wildcards");
  });
  mistakes.Try([&] {
    if (!ReadBool(section, "discovery", true)) s.discovery_prefix.clear();
  });
  mistakes.Try([&] { s.ptz_buttons = ReadRequests(section, s.ptz_buttons); });
  mistakes.ThrowIfAny();
  c.client_id = "vsgate-" + s.gateway_id;
  return s;
}

}  // namespace kit::gateway::mqtt
