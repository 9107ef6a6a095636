/*
 * Builds the retained config messages that make a camera's entities appear in Home Assistant, and
 * the empty ones that remove them. Both directions walk the same entity list and build topics the
 * same way, so a removal hits the announced topics only when it gets the same prefix, MAC address
 * and button list. A MAC address that cannot be normalised yields no messages at all.
 */
#include "mqtt/discovery.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace kit::gateway::mqtt {
namespace {

using nlohmann::json;

// An object id Home Assistant takes: [a-z0-9_].
std::string ObjectId(const std::string& text) {
  // "/cgi?move=up" becomes "_cgi_move_up": each character other than a letter or digit turns into
  // one underscore.
  std::string id;
  for (unsigned char c : text) id += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
  return id;
}

struct Entity {
  std::string component;
  std::string object;
  json config;
};

std::vector<Entity> Entities(const Topics& topics, const DiscoveryCamera& camera) {
  std::vector<Entity> entities = {
      {"camera",
       "snapshot",
       {{"name", "Snapshot"}, {"topic", topics.Camera(camera.name, "snapshot")}}},
      {"binary_sensor",
       "motion",
       {{"name", "Motion"},
        {"device_class", "motion"},
        {"state_topic", topics.Camera(camera.name, "motion")},
        {"payload_on", "ON"},
        {"payload_off", "OFF"}}},
      {"sensor",
       "fps",
       {{"name", "Frame rate"},
        {"state_topic", topics.Camera(camera.name, "fps")},
        {"unit_of_measurement", "fps"},
        {"state_class", "measurement"}}},
  };
  for (const auto& request : camera.ptz_buttons)
    entities.push_back({"button",
                        "ptz_" + ObjectId(request),
                        {{"name", "PTZ " + request},
                         {"command_topic", topics.Camera(camera.name, "ptz/set")},
                         {"payload_press", request}}});
  return entities;
}

std::string NodeId(const DiscoveryCamera& camera) {
  std::string id = "vistrel_";
  // Going through the canonical form makes the id independent of how the device writes its MAC
  // address: "00-0A-0B-0C-0D-0E" contributes 000a0b0c0d0e.
  for (char c : CanonicalMac(camera.mac))
    if (c != ':') id += c;
  return id;
}

std::string ConfigTopic(const std::string& prefix, const Entity& e, const DiscoveryCamera& camera) {
  return prefix + "/" + e.component + "/" + NodeId(camera) + "/" + e.object + "/config";
}

}  // namespace

std::string CanonicalMac(const std::string& mac) {
  std::string hex;
  // Separators are skipped wherever they stand, so twelve bare digits pass as well; another
  // character or another digit count gives "".
  for (unsigned char c : mac) {
    if (std::isxdigit(c))
      hex += static_cast<char>(std::tolower(c));
    else if (c != '-' && c != ':')
      return "";
  }
  if (hex.size() != 12) return "";
  std::string canonical;
  for (size_t i = 0; i < hex.size(); i += 2) canonical += (i ? ":" : "") + hex.substr(i, 2);
  return canonical;
}

std::vector<Message> DiscoveryMessages(const std::string& prefix, const Topics& topics,
                                       const DiscoveryCamera& camera) {
  const std::string mac = CanonicalMac(camera.mac);
  if (mac.empty()) return {};
  // The explicit json::array calls matter: a bare brace list holding the pair of "mac" and the
  // address would become a JSON object instead of a list of pairs.
  const json device = {{"identifiers", json::array({mac})},
                       {"connections", json::array({json::array({"mac", mac})})},
                       {"name", camera.name},
                       {"model", "network video server"}};
  // No payloads are named here because "online" and "offline" are Home Assistant's defaults for
  // availability topics.
  const json availability = json::array({{{"topic", topics.Camera(camera.name, "availability")}},
                                         {{"topic", topics.GatewayStatus()}}});
  std::vector<Message> messages;
  for (auto& e : Entities(topics, camera)) {
    e.config["unique_id"] = NodeId(camera) + "_" + e.object;
    e.config["device"] = device;
    e.config["availability"] = availability;
    e.config["availability_mode"] = "all";
    messages.push_back({ConfigTopic(prefix, e, camera), e.config.dump(), true});
  }
  return messages;
}

std::vector<Message> DiscoveryRemovals(const std::string& prefix, const Topics& topics,
                                       const DiscoveryCamera& camera) {
  std::vector<Message> messages;
  if (CanonicalMac(camera.mac).empty()) return messages;
  for (const auto& e : Entities(topics, camera))
    messages.push_back({ConfigTopic(prefix, e, camera), "", true});
  return messages;
}

}  // namespace kit::gateway::mqtt
