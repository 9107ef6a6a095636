#pragma once
// The `mqtt:` section of vsgate's configuration (absent: no MQTT):
//
//   mqtt:
//     host: 192.168.1.10        # the broker (required)
//     port: 1883                # 8883 by default with tls
//     user: vsgate
//     password_file: /etc/vsgate/mqtt.secret   # or password: ...
//     tls: {ca_file: ca.pem, cert_file: me.pem, key_file: me.key}
//     protocol: auto            # 5, 3.1.1, or auto (5, else 3.1.1)
//     prefix: vistrel
//     gateway_id: site-a-1      # default: the host name; unique per broker
//     qos: 1
//     keepalive: 60             # seconds; the broker says "offline" after 1.5 times this
//     motion_off_after: 30      # seconds without a motion line before motion is OFF
//     queue_limit: 1000         # messages kept per camera while the broker is away
//     snapshot_on_motion: true
//     homeassistant: homeassistant   # discovery prefix; discovery is on when given
//     discovery: true
//     ptz_buttons: [left, right, up, down]   # Home Assistant buttons, one per request
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/setting_rows.h"
#include "mqtt/mqtt_client.h"

namespace kit::gateway::mqtt {

struct MqttSettings {
  ClientOptions client;  // host, port, credentials, TLS, keepalive, QoS, protocol
  std::string prefix = "vistrel";
  std::string gateway_id;
  std::chrono::milliseconds motion_off_after{30000};
  size_t queue_limit = 1000;
  bool snapshot_on_motion = true;
  std::string discovery_prefix;  // empty: no Home Assistant discovery
  std::vector<std::string> ptz_buttons{"left", "right", "up", "down"};
  // How often the frame rate goes out (retained).
  std::chrono::milliseconds fps_interval{10000};
  bool operator==(const MqttSettings&) const = default;
};

// The section's keys.
extern const SettingSection kMqttSection;

// Reads the section; one ConfigError (core/config_reader.h) with every mistake.
MqttSettings ParseMqttSettings(const YAML::Node& section);

}  // namespace kit::gateway::mqtt
