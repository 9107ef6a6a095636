// The mqtt: section: defaults, and each mistake named with its line.
#include <gtest/gtest.h>

#include "core/config_reader.h"
#include "mqtt/mqtt_settings.h"

namespace kit::gateway::mqtt {
namespace {

MqttSettings Parse(const std::string& text) { return ParseMqttSettings(YAML::Load(text)["mqtt"]); }

TEST(MqttSettings, DefaultsAndTheKeysThatChangeThem) {
  const MqttSettings d = Parse("mqtt:\n  host: broker.local\n  gateway_id: gw1\n");
  EXPECT_EQ(d.client.host, "broker.local");
  EXPECT_EQ(d.client.port, 1883);
  EXPECT_EQ(d.client.qos, 1);
  EXPECT_EQ(d.client.keepalive_s, 60);
  EXPECT_EQ(d.client.protocol, Protocol::automatic);
  EXPECT_EQ(d.prefix, "vistrel");
  // The client id is built from gateway_id, so gateways with different ids do not take over each
  // other's session at the broker.
  EXPECT_EQ(d.client.client_id, "vsgate-gw1");
  EXPECT_EQ(d.queue_limit, 1000u);
  EXPECT_EQ(d.motion_off_after, std::chrono::seconds(30));
  // Discovery stays off until a homeassistant prefix is given.
  EXPECT_TRUE(d.discovery_prefix.empty());

  const MqttSettings s = Parse(
      "mqtt:\n  host: b\n  prefix: site/a\n  qos: 0\n  protocol: '3.1.1'\n  homeassistant: ha\n"
      "  ptz_buttons: [zoomin]\n  motion_off_after: 2\n");
  EXPECT_EQ(s.prefix, "site/a");
  EXPECT_EQ(s.client.qos, 0);
  EXPECT_EQ(s.client.protocol, Protocol::v311);
  EXPECT_EQ(s.discovery_prefix, "ha");
  EXPECT_EQ(s.ptz_buttons, std::vector<std::string>{"zoomin"});
  EXPECT_FALSE(s.gateway_id.empty());  // the host name
  // "discovery: false" wins over a prefix that is set.
  EXPECT_TRUE(Parse("mqtt:\n  host: b\n  homeassistant: ha\n  discovery: false\n")
                  .discovery_prefix.empty());
}

TEST(MqttSettings, MistakesNameTheirLine) {
  struct Case {
    const char* yaml;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"mqtt:\n  port: 1883\n", 2, "host"},
      {"mqtt:\n  host: 999.1.1.1\n", 2, "not an IPv4 address"},
      {"mqtt:\n  host: b\n  port: 70000\n", 3, "port"},
      {"mqtt:\n  host: b\n  qos: 3\n", 3, "qos"},
      {"mqtt:\n  host: b\n  keepalive: 2\n", 3, "keepalive"},
      {"mqtt:\n  host: b\n  prefix: 'a/#'\n", 3, "prefix"},
      {"mqtt:\n  host: b\n  prefix: 'a//b'\n", 3, "prefix"},
      {"mqtt:\n  host: b\n  gateway_id: 'x/y'\n", 3, "gateway_id"},
      {"mqtt:\n  host: b\n  protocol: 4\n", 3, "protocol"},
      {"mqtt:\n  host: b\n  password: p\n  password_file: f\n", 4, "password"},
      {"mqtt:\n  host: b\n  tls:\n    ca_file: /nonexistent/ca.pem\n", 4, "ca_file"},
      {"mqtt:\n  host: b\n  hots: c\n", 3, "hots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    try {
      Parse(c.yaml);
      // ADD_FAILURE lets the remaining rows run. An exception of another type is not caught here
      // and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The parser has to collect mistakes and throw once at the end. Three faulty lines give four
// mistakes, because the misspelt "hots" counts as an unknown key and also leaves the required host
// missing.
TEST(MqttSettings, EveryMistakeOfTheSectionIsNamedAtOnce) {
  try {
    Parse("mqtt:\n  hots: b\n  qos: 3\n  prefix: 'a/#'\n");
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    const std::string all = e.Describe("gate.yaml");
    EXPECT_EQ(e.mistakes().size(), 4u) << all;
    for (const char* says :
         {"gate.yaml:2:3: unknown key \"hots\" in \"mqtt\" (did you mean \"host\"?)",
          "needs \"host\"", "gate.yaml:3:", "gate.yaml:4:"})
      EXPECT_NE(all.find(says), std::string::npos) << says << " in\n" << all;
  }
}

}  // namespace
}  // namespace kit::gateway::mqtt
