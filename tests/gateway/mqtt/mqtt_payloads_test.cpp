// What the bridge reads from topics and event lines, and what it refuses
// before a command reaches a camera.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camera/motion_state.h"
#include "core/utc_time.h"
#include "mqtt/command_payloads.h"
#include "mqtt/discovery.h"
#include "mqtt/event_message.h"
#include "mqtt/topics.h"

namespace kit::gateway::mqtt {
namespace {

using nlohmann::json;

// The prefix itself holds a slash, so a parser that counted levels from the start of the topic
// would take the wrong one for the camera. An ASSERT that fails inside the loop ends the whole
// test, and the trace names the topic that did it.
TEST(MqttTopics, CommandTopicsAreRecognisedAndOthersIgnored) {
  const Topics topics("site/a", "gw1");
  struct Case {
    const char* topic;
    bool command;
    CommandKind kind;
    const char* camera;
    const char* setting;
  };
  // Each refused row breaks one rule: "site/adoor" starts with the prefix's characters but has no
  // slash after them, "site/a//ptz/set" has an empty camera level, "settings//set" an empty
  // setting, and the last row a level too many.
  const Case cases[] = {
      {"site/a/door/ptz/set", true, CommandKind::ptz, "door", ""},
      {"site/a/door/rs485/send", true, CommandKind::rs485, "door", ""},
      {"site/a/door/settings/Base.Brightness/set", true, CommandKind::setting, "door",
       "Base.Brightness"},
      {"site/a/door/settings/Base.Brightness", false, {}, "", ""},  // our own result topic
      {"site/a/door/rs485/received", false, {}, "", ""},
      {"site/a/gateway/ptz/set", false, {}, "", ""},  // the gateways' branch, never a camera
      {"site/b/door/ptz/set", false, {}, "", ""},
      {"site/adoor/ptz/set", false, {}, "", ""},
      {"site/a//ptz/set", false, {}, "", ""},
      {"site/a/door/settings//set", false, {}, "", ""},
      {"site/a/door/ptz/set/x", false, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    const auto parsed = topics.ParseCommand(c.topic);
    ASSERT_EQ(parsed.has_value(), c.command);
    // Refused rows carry only filler in the other fields, so there is nothing more to compare.
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->camera, c.camera);
    EXPECT_EQ(parsed->setting, c.setting);
  }
  // Every filter we subscribe matches the commands we parse.
  EXPECT_EQ(topics.CommandFilters(),
            (std::vector<std::string>{"site/a/+/ptz/set", "site/a/+/rs485/send",
                                      "site/a/+/settings/+/set"}));
  EXPECT_EQ(topics.GatewayStatus(), "site/a/gateway/gw1/status");
  EXPECT_EQ(topics.Gpio("door", 2), "site/a/door/gpio/2");
}

// Time and sequence number are passed in, so the expected JSON can be written out in full:
// 1798122671123 ms after the epoch is 2026-12-24T14:31:11.123Z.
TEST(MqttEvents, LinesBecomeJsonWithKindAndNumber) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798122671123));
  struct Case {
    const char* line;
    const char* json;
    bool internal;
  };
  // The line ending is cut from "line", but the case of the text stays. A number becomes "region"
  // for motion only and is left out when the line has none; "VLOSS 1" gets no number field. For
  // GPIO the first number is the input and the second word its level, where both "1" and "low" are
  // understood.
  const Case cases[] = {
      {"MOTION 1\r\n",
       R"({"kind":"motion","line":"MOTION 1","region":1,"seq":5,"time":"2026-12-24T14:31:11.123Z"})",
       false},
      {"motion 10\n",
       R"({"kind":"motion","line":"motion 10","region":10,"seq":5,"time":"2026-12-24T14:31:11.123Z"})",
       false},
      {"MOTION\r\n",
       R"({"kind":"motion","line":"MOTION","seq":5,"time":"2026-12-24T14:31:11.123Z"})", false},
      {"GPIO 2 1\r\n",
       R"({"input":2,"kind":"gpio","line":"GPIO 2 1","seq":5,"state":"ON","time":"2026-12-24T14:31:11.123Z"})",
       false},
      {"GPIO 0 low\r\n",
       R"({"input":0,"kind":"gpio","line":"GPIO 0 low","seq":5,"state":"OFF","time":"2026-12-24T14:31:11.123Z"})",
       false},
      {"VLOSS 1\r\n",
       R"({"kind":"vloss","line":"VLOSS 1","seq":5,"time":"2026-12-24T14:31:11.123Z"})", false},
      {"HEART\r\n",
       R"({"kind":"heartbeat","line":"HEART","seq":5,"time":"2026-12-24T14:31:11.123Z"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const EventLine event = ClassifyEventLine(c.line);
    EXPECT_EQ(event.internal, c.internal);
    // Both sides are parsed before the comparison, so key order and spacing do not matter, while a
    // missing or extra key still fails.
    EXPECT_EQ(json::parse(EventJson(event, time, 5)), json::parse(c.json));
  }
  // Bytes that are not UTF-8 must not make the JSON invalid.
  EXPECT_NO_THROW(json::parse(EventJson(ClassifyEventLine("MOTION \xff\xfe 1"), time, 1)));
}

TEST(MqttEvents, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(UtcTimeText(system_clock::time_point(milliseconds(0)), UtcDigits::Millis),
            "1970-01-01T00:00:00.000Z");
  // The last millisecond of a second shows that nothing is rounded up: 671999 ends in 11.999 here,
  // and the form without milliseconds below still says 11.
  EXPECT_EQ(UtcTimeText(system_clock::time_point(milliseconds(1798122671999)), UtcDigits::Millis),
            "2026-12-24T14:31:11.999Z");
  EXPECT_EQ(UtcTimeText(system_clock::time_point(milliseconds(1798122671999))),
            "2026-12-24T14:31:11Z");
}

// The result is the fault, so nullopt means accepted. Query characters such as ? = & pass, while a
// space, tab, CR or LF is refused wherever it stands. The length must be 1 to 128: the rows with
// 128 and 129 letters sit on either side of that limit.
TEST(MqttCommands, PtzRequestsThatCouldSplitTheRequestLineAreRefused) {
  EXPECT_EQ(PtzRequestFault("left"), std::nullopt);
  EXPECT_EQ(PtzRequestFault("preset?id=3&go=1"), std::nullopt);
  EXPECT_EQ(PtzRequestFault(std::string(128, 'a')), std::nullopt);
  for (const std::string& bad :
       {std::string(), std::string(129, 'a'), std::string("left HTTP/1.0"),
        std::string("left\r\nHost: x"), std::string("up\n"), std::string("tab\t")}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(PtzRequestFault(bad), std::nullopt);
  }
}

// Spaces may stand around and between pairs of digits but not inside one: "01 A2 FF" gives
// "01a2ff", while "0 1" is refused although it has two digits. Accepted text comes out in lower
// case without spaces.
TEST(MqttCommands, Rs485HexIsNormalisedOrRefused) {
  struct Case {
    const char* text;
    const char* hex;  // nullptr: refused
  };
  const Case cases[] = {
      {"01A2ff", "01a2ff"}, {"01 A2 FF", "01a2ff"}, {" 0a ", "0a"},
      {"0", nullptr},       {"0G", nullptr},        {"", nullptr},
      {"0 1", nullptr},     {"01a", nullptr},       {"0x01", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string fault;
    const auto hex = NormalizeRs485Hex(c.text, fault);
    if (c.hex) {
      EXPECT_EQ(hex, std::optional<std::string>(c.hex));
    } else {
      EXPECT_EQ(hex, std::nullopt);
      // A refusal must also give its reason through the out parameter.
      EXPECT_FALSE(fault.empty());
    }
  }
  std::string fault;
  // The limit is 256 digits, which is 128 bytes. The refused text has 258, an even number, so that
  // it fails for its length and not for half a byte.
  EXPECT_TRUE(NormalizeRs485Hex(std::string(256, 'f'), fault));
  EXPECT_FALSE(NormalizeRs485Hex(std::string(258, 'f'), fault));
}

// Both calls return true only when the state changes, which is when there is something to publish.
// The time is an argument, so the test needs no sleeping.
TEST(MqttMotion, OnAtFirstMotionOffAfterTheQuietTime) {
  using namespace std::chrono_literals;
  MotionState motion(10s);
  const MotionState::Clock::time_point t0{};
  // Without an earlier ON there is no OFF to tell.
  EXPECT_FALSE(motion.Quiet(t0));
  EXPECT_TRUE(motion.Motion(t0));
  EXPECT_FALSE(motion.Motion(t0 + 6s));  // still ON; the quiet time starts again
  EXPECT_FALSE(motion.Quiet(t0 + 15s));
  // The motion at 6 s moved the deadline from 10 s to 16 s. Quiet is still false at 15 s and turns
  // true at exactly 16 s, so the deadline itself counts as quiet.
  EXPECT_EQ(motion.deadline(), t0 + 16s);
  EXPECT_TRUE(motion.Quiet(t0 + 16s));
  EXPECT_FALSE(motion.Quiet(t0 + 30s));  // OFF is told once
  EXPECT_TRUE(motion.Motion(t0 + 31s));
}

// One device per camera, keyed by the gateway's id and the camera's name;
// its MAC, when given, is a connection and changes nothing else.
TEST(MqttDiscovery, OneDevicePerCameraByGatewayAndNameWithTheMacAsItsConnection) {
  const Topics topics("vistrel", "gw1");
  const DiscoveryCamera camera{"door", "00-0A-0B-0C-0D-0E", {"left", "zoom-in"}};
  const auto messages = DiscoveryMessages("homeassistant", topics, camera);
  ASSERT_EQ(messages.size(), 5u);
  // Two messages with one topic would fall together here, and the count of unique ids further down
  // would then come out below five.
  std::map<std::string, json> by_topic;
  for (const auto& m : messages) {
    EXPECT_TRUE(m.retain);
    by_topic[m.topic] = json::parse(m.payload);
  }
  // at() throws when the topic is missing, which fails the test instead of comparing against an
  // empty value.
  const json& motion = by_topic.at("homeassistant/binary_sensor/vistrel_gw1_door/motion/config");
  EXPECT_EQ(motion["state_topic"], "vistrel/door/motion");
  EXPECT_EQ(motion["device"]["identifiers"], json::array({"vistrel_gw1_door"}));
  // The MAC went in with dashes and capitals and comes out in lower case with colons.
  EXPECT_EQ(motion["device"]["connections"], json::parse(R"([["mac", "00:0a:0b:0c:0d:0e"]])"));
  EXPECT_EQ(motion["device"]["name"], "door");
  // With "all", Home Assistant shows the entity as available only while every listed topic says
  // so; the second entry is the gateway's own status, so a gateway that is offline takes its
  // cameras' entities with it.
  EXPECT_EQ(motion["availability_mode"], "all");
  EXPECT_EQ(motion["availability"][1]["topic"], "vistrel/gateway/gw1/status");
  EXPECT_EQ(by_topic.at("homeassistant/camera/vistrel_gw1_door/snapshot/config")["topic"],
            "vistrel/door/snapshot");
  // The hyphen becomes an underscore in the topic, but the payload keeps "zoom-in", since that is
  // the text sent as the command. The command topic has the form that ParseCommand recognises as
  // ptz.
  const json& zoom = by_topic.at("homeassistant/button/vistrel_gw1_door/ptz_zoom_in/config");
  EXPECT_EQ(zoom["command_topic"], "vistrel/door/ptz/set");
  EXPECT_EQ(zoom["payload_press"], "zoom-in");
  std::set<std::string> ids;
  for (auto& [t, config] : by_topic) ids.insert(config["unique_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 5u);

  // No MAC (not known yet, or shared): the same topics, without a connection;
  // another MAC: the same topics again.
  for (const char* mac : {"", "00-0A-0B-0C-0D-0F"}) {
    const auto again =
        DiscoveryMessages("homeassistant", topics, {"door", mac, {"left", "zoom-in"}});
    ASSERT_EQ(again.size(), messages.size()) << mac;
    // Comparing by index also fixes the order of the messages, not just their set.
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].topic, messages[i].topic);
    EXPECT_EQ(json::parse(again[1].payload)["device"].contains("connections"), *mac != '\0');
  }

  // Names that Home Assistant's ids cannot hold as they are still give one
  // device each, and other gateways' cameras of the same name are others.
  std::set<std::string> nodes;
  // Lowering the case and turning hyphens into underscores would make "cam-1", "cam_1" and "Cam_1"
  // one and the same, and likewise "site-a" and "site_a", so that folding alone cannot pass.
  for (const auto& [gateway, name] :
       std::vector<std::pair<std::string, std::string>>{{"gw1", "cam-1"},
                                                        {"gw1", "cam_1"},
                                                        {"gw1", "Cam_1"},
                                                        {"gw1", "cam1"},
                                                        {"gw2", "cam1"},
                                                        {"site-a", "cam1"},
                                                        {"site_a", "cam1"}}) {
    const auto m = DiscoveryMessages("homeassistant", Topics("vistrel", gateway), {name, "", {}});
    const std::string node = json::parse(m[0].payload)["device"]["identifiers"][0];
    // insert reports false for an identifier already seen, which means two cameras would merge
    // into one device.
    EXPECT_TRUE(nodes.insert(node).second) << gateway << " " << name << " " << node;
    EXPECT_EQ(node.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
        << node;
  }
  // Separators and case may vary, but an address that is too short gives an empty string, not a
  // partial one.
  EXPECT_EQ(CanonicalMac("00:0A:0b:0C:0D:0E"), "00:0a:0b:0c:0d:0e");
  EXPECT_EQ(CanonicalMac("00-0A-0B"), "");
}

}  // namespace
}  // namespace kit::gateway::mqtt
