#pragma once
// Home Assistant's MQTT discovery for one camera: a camera entity showing the
// motion snapshot, a motion binary_sensor, a frame-rate sensor and one button
// per configured PTZ request, all on one device identified by the gateway's
// id and the camera's name, which stay when the device is replaced or
// reports another MAC (cloned and misreported MACs are common). The MAC, when
// known, is the device's connection. Each entity is available only while
// both the camera and its gateway say "online".
#include <string>
#include <vector>

#include "mqtt/outbox.h"
#include "mqtt/topics.h"

namespace kit::gateway::mqtt {

struct DiscoveryCamera {
  std::string name;
  // As the device reports it, e.g. "00-0A-0B-0C-0D-0E"; "" while unknown,
  // or when another camera reports the same one (Home Assistant would merge
  // the two devices by it).
  std::string mac;
  std::vector<std::string> ptz_buttons;
};

// Retained config messages under `discovery_prefix`; the gateway's id comes
// from `topics`. They are taken back with the camera's other retained topics
// (Outbox::Withdraw).
std::vector<Message> DiscoveryMessages(const std::string& discovery_prefix, const Topics& topics,
                                       const DiscoveryCamera& camera);

// "00-0A-0B-0C-0D-0E" -> "00:0a:0b:0c:0d:0e" (as Home Assistant's
// connections want it); "" when it is not six hex bytes.
std::string CanonicalMac(const std::string& mac);

}  // namespace kit::gateway::mqtt
