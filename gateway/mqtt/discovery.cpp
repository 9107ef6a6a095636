/*
 * Builds the messages that announce a camera to Home Assistant as one device with several
 * entities. Entities gives each entity its own topics and fields, and DiscoveryMessages adds what
 * they share: device, availability and the start of their ids. Topics and ids derive from the
 * gateway's id and the camera's name alone, so the same names give the same entities after a
 * restart.
 */
#include "mqtt/discovery.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kit::gateway::mqtt {
namespace {

using nlohmann::json;

// An object id Home Assistant takes: [a-z0-9_].
std::string ObjectId(const std::string& text) {
  std::string id;
  // Each other byte becomes one underscore: "Front-Door 2" gives "front_door_2". The unsigned char
  // matters, as a negative value is undefined for isalnum and tolower.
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

// An id Home Assistant takes ([a-z0-9_]) that two names never share: the
// name itself when it has that form, else its form followed by a hash of it.
std::string UniqueObjectId(const std::string& text) {
  const std::string id = ObjectId(text);
  // "front_door" stays as it is, while "Front Door", which reduces to the same id, goes on to get
  // a suffix.
  if (id == text) return id;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  // Room for the underscore, eight hex digits and the terminating zero.
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "_%08x", hash);
  return id + suffix;
}

std::string NodeId(const Topics& topics, const DiscoveryCamera& camera) {
  return "vistrel_" + UniqueObjectId(topics.gateway_id()) + "_" + UniqueObjectId(camera.name);
}

// For prefix "homeassistant", gateway "gw1" and camera "yard", the frame rate goes to
// "homeassistant/sensor/vistrel_gw1_yard/fps/config".
std::string ConfigTopic(const std::string& prefix, const Entity& e, const std::string& node) {
  return prefix + "/" + e.component + "/" + node + "/" + e.object + "/config";
}

}  // namespace

// Drops dashes and colons wherever they stand, then sets a colon before every pair but the first:
// "00-1A-2B-3C-4D-5E" and "001a2b3c4d5e" both give "00:1a:2b:3c:4d:5e". Any other character, or a
// count other than 12 digits, gives an empty string.
std::string CanonicalMac(const std::string& mac) {
  std::string hex;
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
  const std::string node = NodeId(topics, camera);
  json device = {{"identifiers", json::array({node})},
                 {"name", camera.name},
                 {"model", "network video server"}};
  // Left out without a usable address, because Home Assistant treats devices with a common
  // connection as one.
  if (const std::string mac = CanonicalMac(camera.mac); !mac.empty())
    device["connections"] = json::array({json::array({"mac", mac})});
  const json availability = json::array({{{"topic", topics.Camera(camera.name, "availability")}},
                                         {{"topic", topics.GatewayStatus()}}});
  std::vector<Message> messages;
  for (auto& e : Entities(topics, camera)) {
    e.config["unique_id"] = node + "_" + e.object;
    e.config["device"] = device;
    e.config["availability"] = availability;
    // Both topics must report available, so either the camera or the gateway going offline makes
    // the entity unavailable.
    e.config["availability_mode"] = "all";
    messages.push_back({ConfigTopic(prefix, e, node), e.config.dump(), true});
  }
  return messages;
}

}  // namespace kit::gateway::mqtt
