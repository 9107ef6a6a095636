// vsgate with an mqtt: section, as a program, against a real mosquitto and
// simulated cameras: what it announces, what events become, the commands it
// takes and refuses, a clean stop, and a broker that goes away.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>

#include <cmath>

#include <nlohmann/json.hpp>
#include <thread>

#include "gateway_fixture.h"
#include "loopback.h"
#include "mosquitto_broker.h"
#include "scratch_dir.h"

namespace kit::gateway::mqtt {
namespace {

using namespace std::chrono_literals;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::SimulatedCameras;
using kit::test::MosquittoBroker;
using kit::test::PublishFileOnce;
using kit::test::PublishOnce;
using kit::test::Subscriber;
using nlohmann::json;

// Adapts a test on parsed JSON to the raw payload test that WaitFor takes. The false argument
// turns parse exceptions off, so a payload that is not JSON comes back discarded and simply does
// not match, and the wait goes on. The predicate is copied into the closure because callers pass
// temporaries.
auto JsonWhere(const std::function<bool(const json&)>& accept) {
  return [accept](const std::string& payload) {
    const json j = json::parse(payload, nullptr, false);
    return !j.is_discarded() && accept(j);
  };
}

// Every test gets its own broker, cameras and gateway process. Members are destroyed in reverse
// order, so the gateway goes first and the broker and cameras it talks to outlive it; keep the
// declarations in this order.
class MqttGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.Start();
    GatewayOptions options;
    // The 5 is the keepalive in seconds. The extra lines are indented by two spaces to stay inside
    // the mqtt: mapping. The one-second motion_off_after keeps the wait for OFF short, and the
    // homeassistant value is the topic prefix the discovery test looks under.
    options.extra_sections = kit::test::GatewayMqttSection(
        broker_, "gw1", 5, "  motion_off_after: 1\n  homeassistant: homeassistant\n");
    gateway_ = std::make_unique<GatewayProcess>(cameras_, options);
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    // A fatal failure here skips the test body, so the tests may count on both cameras being
    // connected before they send event lines or commands.
    ASSERT_TRUE(gateway_->WaitForStreaming(2, 30s)) << gateway_->Log();
  }

  // The outage test needs a broker that keeps its sessions from Stop to the next Start.
  MosquittoBroker broker_{{.address = "", .persistent = true}};
  SimulatedCameras cameras_{2, [](int, emulator::Options& o) {
                              o.resolution = 6;
                              o.frame_rate = 10;
                              o.key_interval = 10;
                            }};
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(MqttGatewayTest, AnnouncesItsCamerasWithOwnerAvailabilityAndDiscovery) {
  Subscriber s(broker_, "#");
  EXPECT_TRUE(s.WaitFor("vistrel/gateway/gw1/status", "online", 10s)) << gateway_->Log();
  EXPECT_TRUE(s.WaitFor("vistrel/gateway/gw1/cameras", R"(["cam0","cam1"])", 10s));
  for (const std::string cam : {"cam0", "cam1"}) {
    EXPECT_TRUE(s.WaitFor("vistrel/" + cam + "/owner", "gw1", 10s));
    EXPECT_TRUE(s.WaitFor("vistrel/" + cam + "/availability", "online", 10s));
  }
  // The simulated cameras report one MAC: two devices all the same, keyed by
  // the gateway and the camera, and neither carries the MAC (Home Assistant
  // would merge them by it).
  for (const std::string cam : {"cam0", "cam1"}) {
    const auto motion_config =
        s.WaitFor("homeassistant/binary_sensor/vistrel_gw1_" + cam + "/motion/config",
                  JsonWhere([](const json& j) { return j.contains("device"); }), 10s);
    ASSERT_TRUE(motion_config) << gateway_->Log();
    const json device = json::parse(motion_config->payload)["device"];
    EXPECT_EQ(device["identifiers"], json::array({"vistrel_gw1_" + cam}));
    EXPECT_EQ(device["name"], cam);
    EXPECT_FALSE(device.contains("connections")) << device;
  }
  EXPECT_NE(gateway_->Log().find("another camera reports the same MAC"), std::string::npos);
  EXPECT_EQ(gateway_->Get("/healthz").json()["parts"]["mqtt"]["status"], "ok");
}

// A reload that removes cam0 and gives cam1 a wrong password: cam1 stays
// discovered and shows as unavailable; every retained topic of cam0 is
// cleared; once cam1 streams again its MAC, now its own, becomes its
// device's connection on the same topics.
TEST_F(MqttGatewayTest, AReloadKeepsAFailingCameraDiscoveredAndClearsARemovedOne) {
  Subscriber s(broker_, "#");
  const std::string cam1_motion = "homeassistant/binary_sensor/vistrel_gw1_cam1/motion/config";
  ASSERT_TRUE(s.WaitFor(cam1_motion, JsonWhere([](const json&) { return true; }), 10s));
  ASSERT_TRUE(s.WaitFor("homeassistant/binary_sensor/vistrel_gw1_cam0/motion/config",
                        JsonWhere([](const json&) { return true; }), 10s));
  ASSERT_TRUE(s.WaitFor("vistrel/cam1/availability", "online", 10s));
  auto cam1_entry = [&](const std::string& password) {
    const auto& o = cameras_.server(1).options();
    return "cameras:\n  - name: cam1\n    address: " + o.bind + "\n    user: " + o.user +
           "\n    password: " + password + "\n";
  };
  gateway_->WriteConfig(cam1_entry("not-the-password"));
  gateway_->Signal(SIGHUP);
  ASSERT_TRUE(gateway_->WaitForCameras(
      [](const json& j) {
        return j["cameras"].size() == 1 && j["cameras"][0]["state"] == "failed";
      },
      20s))
      << gateway_->Log();
  EXPECT_TRUE(s.WaitFor("vistrel/cam1/availability", "offline", 10s));
  for (const std::string topic :
       {"vistrel/cam0/owner", "vistrel/cam0/availability", "vistrel/cam0/motion",
        "homeassistant/binary_sensor/vistrel_gw1_cam0/motion/config",
        "homeassistant/camera/vistrel_gw1_cam0/snapshot/config"})
    EXPECT_TRUE(s.WaitFor(topic, "", 10s)) << topic << " not cleared\n" << gateway_->Log();
  EXPECT_FALSE(s.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic.find("vistrel_gw1_cam1") != std::string::npos && m.payload.empty();
      },
      0ms))
      << "cam1's discovery was taken back";

  // What a newcomer to the broker finds: cam1 with its discovery, no cam0.
  std::this_thread::sleep_for(500ms);
  Subscriber late(broker_, "#");
  EXPECT_TRUE(late.WaitFor(cam1_motion, JsonWhere([](const json&) { return true; }), 10s));
  EXPECT_TRUE(late.WaitFor("vistrel/cam1/availability", "offline", 5s));
  EXPECT_TRUE(late.WaitFor("vistrel/gateway/gw1/cameras", R"(["cam1"])", 5s));
  for (const auto& m : late.received())
    EXPECT_EQ(m.topic.find("cam0"), std::string::npos) << m.topic << " stays retained";

  gateway_->WriteConfig(cam1_entry(cameras_.server(1).options().password));
  gateway_->Signal(SIGHUP);
  const auto with_mac =
      s.WaitFor(cam1_motion,
                JsonWhere([](const json& j) { return j["device"].contains("connections"); }), 30s);
  ASSERT_TRUE(with_mac) << gateway_->Log();
  EXPECT_EQ(json::parse(with_mac->payload)["device"]["connections"][0][1], "00:0a:0b:0c:0d:0e");
  EXPECT_TRUE(s.WaitFor("vistrel/cam1/availability", "online", 10s));
}

TEST_F(MqttGatewayTest, EventLinesBecomeEventsMotionAndGpio) {
  Subscriber s(broker_, "vistrel/cam1/#");
  ASSERT_TRUE(s.WaitFor("vistrel/cam1/availability", "online", 10s));
  // The heartbeat goes first on purpose: if it took a number, the motion line after it would carry
  // seq 2 and the check below would fail.
  cameras_.server(1).SendEvent("HEART\r\n");
  cameras_.server(1).SendEvent("MOTION 2\r\n");
  cameras_.server(1).SendEvent("GPIO 1 1\r\n");

  // The GPIO line becomes an event on this topic as well, so the kind has to be checked.
  const auto event =
      s.WaitFor("vistrel/cam1/event",
                JsonWhere([](const json& j) { return j.value("kind", "") == "motion"; }), 10s);
  ASSERT_TRUE(event) << gateway_->Log();
  const json e = json::parse(event->payload);
  EXPECT_EQ(e["line"], "MOTION 2");
  EXPECT_EQ(e["region"], 2);
  EXPECT_EQ(e["seq"], 1);  // the heartbeat line is not an event
  // The time is that of the run and can't be predicted, so only its length of 24 characters is
  // compared.
  EXPECT_EQ(e["time"].get<std::string>().size(), std::string("2026-12-24T14:31:11.123Z").size());
  const auto on = s.WaitFor("vistrel/cam1/motion", "ON", 5s);
  ASSERT_TRUE(on);
  // Requiring a later time than the ON keeps an OFF received earlier from being taken for the end
  // of this motion.
  const auto off = s.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "vistrel/cam1/motion" && m.payload == "OFF" && m.time > on->time;
      },
      10s);
  ASSERT_TRUE(off);
  // The times are those of the received messages, so delivery may shift them slightly; 0.9 leaves
  // room for that below the configured second.
  EXPECT_GE(off->time - on->time, 0.9);  // motion_off_after: 1
  EXPECT_TRUE(s.WaitFor("vistrel/cam1/gpio/1", "ON", 5s));
  EXPECT_FALSE(s.WaitFor(
      "vistrel/cam0/event", [](const std::string&) { return true; }, 0ms));
}

TEST_F(MqttGatewayTest, MotionBringsASnapshotAndFrameRatesGoOut) {
  // Both come from the frames the control hands to the gateway.
  const bool frames = gateway_->WaitForCameras(
      [](const json& cameras) {
        // One camera with a frame count above zero is enough. The contains check must come first,
        // because indexing a const json with a missing key is undefined.
        for (const auto& c : cameras["cameras"])
          if (c.contains("counters") && c["counters"].value("frames", 0) > 0) return true;
        return false;
      },
      5s);
  if (!frames) GTEST_SKIP() << "the gateway gets no frames from its controls in this build";
  Subscriber s(broker_, "vistrel/cam1/#");
  cameras_.server(1).SendEvent("MOTION 1\r\n");
  // A JPEG starts with the bytes FF D8. The payload is binary, so it is compared by length and
  // bytes, not as text.
  const auto snapshot = s.WaitFor(
      "vistrel/cam1/snapshot",
      [](const std::string& p) { return p.size() > 100 && p.compare(0, 2, "\xff\xd8") == 0; }, 10s);
  ASSERT_TRUE(snapshot) << gateway_->Log();
  EXPECT_TRUE(s.WaitFor(
      "vistrel/cam1/fps", [](const std::string& p) { return std::stod(p) > 0; }, 15s));
}

TEST_F(MqttGatewayTest, CommandsReachTheCameraAndMistakesComeBackAsErrors) {
  Subscriber s(broker_, "vistrel/#");
  ASSERT_TRUE(s.WaitFor("vistrel/cam0/availability", "online", 10s));

  ASSERT_TRUE(PublishOnce(broker_, "vistrel/cam0/ptz/set", "left"));
  EXPECT_TRUE(cameras_.server(0).WaitFor(
      [](const emulator::Record& r) {
        return r.channel == emulator::Channel::ptz && r.kind == emulator::Kind::request &&
               r.text == "left";
      },
      10s));
  ASSERT_TRUE(PublishOnce(broker_, "vistrel/cam0/rs485/send", "01 A2 ff"));
  EXPECT_TRUE(s.WaitFor("vistrel/cam0/rs485/received", "fe5d00", 10s))
      << gateway_->Log();  // the device inverts
  ASSERT_TRUE(PublishOnce(broker_, "vistrel/cam0/settings/Base.Brightness/set", "77"));
  EXPECT_TRUE(s.WaitFor("vistrel/cam0/settings/Base.Brightness", "77", 10s)) << gateway_->Log();
  EXPECT_EQ(cameras_.server(0).setting("video.brightness"), "77");

  struct Refusal {
    const char* topic;
    const char* payload;
    const char* command;
    int code;  // 1026 for a payload refused before the camera, the control's own, or -1: none
  };
  const Refusal refusals[] = {
      {"vistrel/cam0/ptz/set", "left HTTP/1.0", "ptz/set", 1026},
      {"vistrel/cam0/ptz/set", "../../etc/passwd", "ptz/set", 1026},
      {"vistrel/cam0/rs485/send", "0G", "rs485/send", 1026},
      {"vistrel/cam0/settings/Base.Brightness/set", "300", "settings/Base.Brightness/set", 1026},
      {"vistrel/cam0/settings/Base.Brightness/set", "bright", "settings/Base.Brightness/set", 1026},
      {"vistrel/cam0/settings/Base.NoSuchThing/set", "1", "settings/Base.NoSuchThing/set", -1},
  };
  std::vector<std::string> answered;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.topic + std::string(" ") + r.payload);
    ASSERT_TRUE(PublishOnce(broker_, r.topic, r.payload));
    const auto error =
        s.WaitFor("vistrel/cam0/error", JsonWhere([&](const json& j) {
                    return j.value("command", "") == r.command &&
                           std::find(answered.begin(), answered.end(), j.dump()) == answered.end();
                  }),
                  10s);
    ASSERT_TRUE(error) << gateway_->Log();
    const json j = json::parse(error->payload);
    answered.push_back(j.dump());
    EXPECT_FALSE(j["message"].get<std::string>().empty());
    if (r.code > 0) {
      EXPECT_EQ(j["code"], r.code) << error->payload;
    }
  }
  EXPECT_NE(cameras_.server(0).setting("video.brightness"), "300");
  // Each refusal is answered once, by the command's own error.
  size_t errors = 0;
  for (const auto& m : s.received()) errors += m.topic == "vistrel/cam0/error";
  EXPECT_EQ(errors, std::size(refusals));

  // A camera another gateway owns: not this one's business, not even an error.
  ASSERT_TRUE(PublishOnce(broker_, "vistrel/elsewhere/ptz/set", "left"));
  std::this_thread::sleep_for(500ms);
  for (const auto& m : s.received()) EXPECT_EQ(m.topic.find("elsewhere/error"), std::string::npos);
}

// A setting's payload nested a hundred thousand or a million levels deep is
// a text to the bridge (it is no JSON it takes), refused by the setting.
TEST_F(MqttGatewayTest, DeeplyNestedPayloadsAreRefusedAndCrashNothing) {
  Subscriber s(broker_, "vistrel/cam0/error");
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const auto& m : s.received()) {
      const json j = json::parse(m.payload, nullptr, false);
      n += !j.is_discarded() && j.value("command", "") == "settings/Base.Brightness/set";
    }
    return n;
  };
  std::size_t expected = 0;
  for (const std::size_t levels : {std::size_t{100000}, std::size_t{1000000}}) {
    SCOPED_TRACE(levels);
    const std::string path = kit::gateway::test::WriteScratchFile(
        "deep.json", std::string(levels, '[') + std::string(levels, ']'));
    ASSERT_TRUE(PublishFileOnce(broker_, "vistrel/cam0/settings/Base.Brightness/set", path));
    ++expected;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (refusals() < expected && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(refusals(), expected) << gateway_->Log();
    EXPECT_TRUE(gateway_->running());
  }
}

TEST_F(MqttGatewayTest, ACleanStopSaysOfflineForTheGatewayAndEachCamera) {
  Subscriber s(broker_, "vistrel/#");
  ASSERT_TRUE(s.WaitFor("vistrel/cam0/availability", "online", 10s));
  gateway_->Signal(SIGTERM);
  // An empty result fails here just as a non-zero exit status does.
  ASSERT_EQ(gateway_->WaitForExit(5s), std::optional<int>(0)) << gateway_->Log();
  EXPECT_TRUE(s.WaitFor("vistrel/gateway/gw1/status", "offline", 5s));
  // An MQTT connection carries a single will, for one topic, so the gateway has to publish the
  // cameras' offline states itself before it exits.
  EXPECT_TRUE(s.WaitFor("vistrel/cam0/availability", "offline", 5s));
  EXPECT_TRUE(s.WaitFor("vistrel/cam1/availability", "offline", 5s));
}

TEST_F(MqttGatewayTest, EventsDuringABrokerOutageArriveAfterItInOrder) {
  // A subscriber whose session the broker keeps, as a site's recorder would.
  auto s = std::make_unique<Subscriber>(broker_, "vistrel/cam0/event", "recorder");
  // Seeing this event first proves the kept session is subscribed before the broker goes away. It
  // also lines up the numbers: region and seq are both 1 here and stay equal up to 6.
  cameras_.server(0).SendEvent("MOTION 1\r\n");
  ASSERT_TRUE(s->WaitFor("vistrel/cam0/event",
                         JsonWhere([](const json& j) { return j.value("seq", 0) == 1; }), 10s));
  broker_.Stop();  // saves the sessions; the gateway's link drops
  for (int region = 2; region <= 6; ++region) {
    cameras_.server(0).SendEvent("MOTION " + std::to_string(region) + "\r\n");
    std::this_thread::sleep_for(50ms);
  }
  // Gives the last line time to reach the gateway while the broker is still down, so that it has
  // to be queued.
  std::this_thread::sleep_for(300ms);
  broker_.Start();
  ASSERT_TRUE(s->WaitFor("vistrel/cam0/event",
                         JsonWhere([](const json& j) { return j.value("seq", 0) == 6; }), 40s))
      << gateway_->Log();
  std::vector<int> regions;
  // The history covers both sides of the outage, so the comparison below catches a lost, repeated
  // or reordered event.
  for (const auto& m : s->received())
    regions.push_back(json::parse(m.payload)["region"].get<int>());
  EXPECT_EQ(regions, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A broker where nothing listens: one warning per failed attempt, with the
// system's reason and the delay before the next one; the back-off keeps
// them apart.
TEST(MqttGatewayBroker, AnUnreachableBrokerIsWarnedOfAtEveryAttempt) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  const std::string broker = kit::test::unique_loopback_address() + ":1883";
  options.extra_sections = "mqtt:\n  host: " + broker.substr(0, broker.find(':')) +
                           "\n  port: 1883\n  gateway_id: gw1\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  const std::string warning =
      "warning mqtt: cannot connect to " + broker + ": Connection refused; next attempt in ";
  auto warnings = [&] {
    const std::string log = gateway.Log();
    size_t n = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
      ++n;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (warnings() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  // Attempts 1 s, 2 s and 4 s apart (±20 %): three within 10 s, not many more.
  EXPECT_GE(warnings(), 3u) << gateway.Log();
  EXPECT_LE(warnings(), 5u) << gateway.Log();
  // /healthz names the part and the reason, and says the gateway is degraded.
  const json health = gateway.Get("/healthz").json();
  EXPECT_EQ(health["status"], "degraded") << health;
  EXPECT_EQ(health["parts"]["mqtt"]["status"], "degraded") << health;
  EXPECT_NE(health["parts"]["mqtt"]["reason"].get<std::string>().find(
                "cannot connect to " + broker + ": Connection refused"),
            std::string::npos)
      << health;
}

// Recording stopped by a full disk is an error on the camera's error topic
// and on /metrics; vsgate keeps running.
TEST(MqttGatewayRecording, AFullDiskIsReportedOnMqttAndMetrics) {
  // The largest free-space floor the configuration takes, 1 TiB, is above
  // what the scratch disk has free, which is then "full".
  struct statvfs disk {};
  ASSERT_EQ(statvfs(kit::test::scratch_dir().c_str(), &disk), 0);
  // Free bytes are blocks times fragment size, computed as a double to avoid integer overflow. The
  // limit matches min_free_mb below: 1048576 MiB is 2^20 times 2^20 bytes, or 2^40.
  if (static_cast<double>(disk.f_bavail) * disk.f_frsize >= std::pow(2.0, 40))
    GTEST_SKIP() << "the scratch disk has more than 1 TiB free: it cannot be made to look full";
  MosquittoBroker broker({.address = ""});
  broker.Start();
  SimulatedCameras cameras(1, [](int, emulator::Options& o) { o.resolution = 6; });
  GatewayOptions options;
  options.extra_sections = kit::test::GatewayMqttSection(broker, "gw1", 5) +
                           "recording:\n  path: " + kit::test::scratch_dir() +
                           "/store\n  mode: continuous\n  min_free_mb: 1048576\n";
  // Subscribed before the gateway starts, so the error is seen even if it comes early and is not
  // retained.
  Subscriber s(broker, "vistrel/cam0/error");
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 30s)) << gateway.Log();
  const auto error =
      s.WaitFor("vistrel/cam0/error", JsonWhere([](const json& j) {
                  // The source field separates recording errors from those of refused commands,
                  // which use the same topic.
                  return j.value("source", "") == "recording" &&
                         j.value("message", "").find("disk full") != std::string::npos;
                }),
                20s);
  EXPECT_TRUE(error) << gateway.Log();
  const std::string metrics = gateway.Get("/metrics").body;
  EXPECT_NE(metrics.find("vsgate_recording_error{camera=\"cam0\"} 1"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("vsgate_recording_active{camera=\"cam0\"} 0"), std::string::npos)
      << metrics;
  EXPECT_TRUE(gateway.running());
}

}  // namespace
}  // namespace kit::gateway::mqtt
