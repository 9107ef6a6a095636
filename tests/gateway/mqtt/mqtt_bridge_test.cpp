// The MQTT bridge alone against a real mosquitto: the cameras' listener
// calls made by the test as the hub makes them, the cameras' side (their
// status and their commands' results) given by the test through the
// bridge's narrow BridgeCameras, and what reaches the broker read by an
// outside subscriber.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "mosquitto_broker.h"
#include "mqtt/mqtt_bridge.h"

namespace kit::gateway::mqtt {
namespace {

using namespace std::chrono_literals;
using kit::test::MosquittoBroker;
using kit::test::Subscriber;
using json = nlohmann::json;

// Cameras as the test says they are; every command is written down and
// answered with what the test set for it.
class TestCameras final : public BridgeCameras {
 public:
  void AddListener(CameraListener* listener) override { listener_ = listener; }
  void RemoveListener(CameraListener*) override { listener_ = nullptr; }
  std::vector<std::string> Names() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& s : statuses_) names.push_back(s.name);
    return names;
  }
  std::vector<CameraStatus> Status() const override {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::optional<CameraStatus> Status(const std::string& camera) const override {
    std::lock_guard lock(mutex_);
    for (const auto& s : statuses_)
      if (s.name == camera) return s;
    return std::nullopt;
  }
  CommandResult Ptz(const std::string& camera, const std::string& request) override {
    return Command(camera + " ptz " + request);
  }
  CommandResult Rs485Send(const std::string& camera, const std::string& hex) override {
    return Command(camera + " rs485 " + hex);
  }
  CommandResult GetSetting(const std::string& camera, const std::string& path) override {
    return Command(camera + " get " + path);
  }
  CommandResult SetSetting(const std::string& camera, const std::string& path,
                           const json& value) override {
    return Command(camera + " set " + path + " " + value.dump());
  }
  SnapshotResult Snapshot(const std::string& camera, const SnapshotRequest&) override {
    Command(camera + " snapshot");
    SnapshotResult shot;
    shot.jpeg = {0xFF, 0xD8, 'j', 'p', 'e', 'g', 0xFF, 0xD9};
    return shot;
  }

  void Add(const std::string& camera, CameraState state) {
    std::lock_guard lock(mutex_);
    CameraStatus status;
    status.name = camera;
    status.state = state;
    statuses_.push_back(status);
  }
  // What a command that starts with `command` answers from now on.
  void Answer(const std::string& command, CommandResult result) {
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(result);
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  CameraListener* listener() const { return listener_; }

 private:
  CommandResult Command(const std::string& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    for (const auto& [start, result] : answers_)
      if (command.rfind(start, 0) == 0) return result;
    return CommandResult::Ok();
  }

  mutable std::mutex mutex_;
  std::vector<CameraStatus> statuses_;
  std::map<std::string, CommandResult> answers_;
  std::vector<std::string> commands_;
  CameraListener* listener_ = nullptr;
};

class MqttBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { broker_.Start(); }

  MqttSettings Settings() const {
    MqttSettings s;
    s.client.host = broker_.address();
    s.client.port = broker_.port();
    s.client.client_id = "bridge-test";
    s.client.user = broker_.user();
    s.client.password = broker_.password();
    s.client.keepalive_s = 5;
    s.prefix = "site";
    s.gateway_id = "gw1";
    s.motion_off_after = 500ms;  // the product waits 30 s
    return s;
  }
  // Waits for the commands the cameras have heard to be `expected`.
  bool CommandsBecome(const std::vector<std::string>& expected) const {
    for (int i = 0; i < 500 && cameras_.commands() != expected; ++i)
      std::this_thread::sleep_for(10ms);
    return cameras_.commands() == expected;
  }

  MosquittoBroker broker_;
  TestCameras cameras_;
};

TEST_F(MqttBridgeTest, WhatTheCamerasSayReachesTheBroker) {
  cameras_.Add("door", CameraState::Connecting);
  Subscriber outside(broker_, "site/#");
  MqttBridge bridge(Settings(), cameras_);
  bridge.Start();
  ASSERT_EQ(cameras_.listener(), &bridge);
  // The cameras there are at the start, retained.
  EXPECT_TRUE(outside.WaitFor("site/gateway/gw1/status", "online", 10s));
  EXPECT_TRUE(outside.WaitFor("site/gateway/gw1/cameras", "[\"door\"]", 10s));
  EXPECT_TRUE(outside.WaitFor("site/door/owner", "gw1", 10s));
  EXPECT_TRUE(outside.WaitFor("site/door/availability", "offline", 10s));

  bridge.OnStateChanged("door", CameraState::Streaming, "");
  EXPECT_TRUE(outside.WaitFor("site/door/availability", "online", 10s));

  bridge.OnEventLine("door", "MOTION 3\r\n");
  const auto event = outside.WaitFor(
      "site/door/event", [](const std::string&) { return true; }, 10s);
  ASSERT_TRUE(event);
  const json said = json::parse(event->payload);
  EXPECT_EQ(said["line"], "MOTION 3");
  EXPECT_EQ(said["kind"], "motion");
  EXPECT_EQ(said["region"], 3);
  EXPECT_EQ(said["seq"], 1);
  EXPECT_FALSE(event->retained);
  EXPECT_TRUE(outside.WaitFor("site/door/motion", "ON", 10s));
  // A picture of the motion, then OFF once the quiet time passed.
  const auto picture = outside.WaitFor(
      "site/door/snapshot", [](const std::string& p) { return p.find("jpeg") != p.npos; }, 10s);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(outside.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "site/door/motion" && m.payload == "OFF" && m.time > event->time;
      },
      10s));

  struct Case {
    std::function<void()> call;
    const char* topic;
    std::function<bool(const std::string&)> payload;
  };
  const Case cases[] = {
      {[&] { bridge.OnEventLine("door", "GPIO 2 0"); }, "site/door/gpio/2",
       [](const std::string& p) { return p == "OFF"; }},
      {[&] { bridge.OnRs485Received("door", "01a2ff\r\n"); }, "site/door/rs485/received",
       [](const std::string& p) { return p == "01a2ff"; }},
      {[&] { bridge.OnPartError("door", "recording", "disk full: 10 MiB free"); },
       "site/door/error",
       [](const std::string& p) {
         const json e = json::parse(p);
         return e["source"] == "recording" && e["message"] == "disk full: 10 MiB free";
       }},
      {[&] { bridge.OnControlError("door", 1030, "login refused"); }, "site/door/error",
       [](const std::string& p) {
         const json e = json::parse(p);
         return e["source"] == "control" && e["code"] == 1030;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    c.call();
    EXPECT_TRUE(outside.WaitFor(c.topic, c.payload, 10s));
  }

  // Heartbeats, and cameras the bridge was never told of, go nowhere: the
  // next event is the third.
  bridge.OnEventLine("door", "HEART");
  bridge.OnEventLine("porch", "MOTION 1");
  bridge.OnEventLine("door", "MOTION 1");
  const auto next = outside.WaitFor(
      [](const Subscriber::Received& m) {
        return m.topic == "site/door/event" && m.payload.find("MOTION 1") != std::string::npos;
      },
      10s);
  ASSERT_TRUE(next);
  EXPECT_EQ(json::parse(next->payload)["seq"], 3) << next->payload;
  for (const auto& m : outside.received()) EXPECT_EQ(m.topic.find("porch"), std::string::npos);

  // What is retained is there for a subscriber that comes later.
  Subscriber later(broker_, "site/door/#");
  for (const auto& [topic, payload] :
       std::vector<std::pair<std::string, std::string>>{{"site/door/owner", "gw1"},
                                                        {"site/door/availability", "online"},
                                                        {"site/door/gpio/2", "OFF"},
                                                        {"site/door/snapshot", picture->payload}}) {
    const auto kept = later.WaitFor(topic, payload, 10s);
    ASSERT_TRUE(kept) << topic;
    EXPECT_TRUE(kept->retained) << topic;
  }

  bridge.Stop();
  EXPECT_EQ(cameras_.listener(), nullptr);
  EXPECT_TRUE(outside.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "site/door/availability" && m.payload == "offline" && m.time > next->time;
      },
      10s));
  EXPECT_TRUE(outside.WaitFor("site/gateway/gw1/status", "offline", 10s));
}

// Commands published on the broker reach the camera they name, if it is
// one of this gateway's; what the camera answers comes back on the broker.
TEST_F(MqttBridgeTest, CommandsFromTheBrokerReachTheCameraAndItsAnswersComeBack) {
  cameras_.Add("door", CameraState::Streaming);
  cameras_.Answer("door get Base.Brightness", CommandResult::Ok(128));
  cameras_.Answer("door ptz stuck",
                  CommandResult::Fail(CommandFailure::Device, "the device refused", 1030));
  Subscriber outside(broker_, "site/#");
  MqttBridge bridge(Settings(), cameras_);
  bridge.Start();
  ASSERT_TRUE(outside.WaitFor("site/door/availability", "online", 10s));

  struct Case {
    const char* topic;
    const char* payload;
    std::vector<std::string> heard;  // by the cameras, in addition to those before
    const char* answer_topic;        // nullptr: none
    std::function<bool(const std::string&)> answer;
  };
  const auto error = [](const char* command, int code, const char* failure) {
    return [=](const std::string& p) {
      const json e = json::parse(p);
      return e["source"] == "command" && e["command"] == command && e["code"] == code &&
             e["failure"] == failure;
    };
  };
  const Case cases[] = {
      {"site/door/ptz/set", "left", {"door ptz left"}, nullptr, {}},
      {"site/door/rs485/send", "01 A2 ff", {"door rs485 01a2ff"}, nullptr, {}},
      {"site/door/settings/Base.Brightness/set",
       "128",
       {"door set Base.Brightness 128", "door get Base.Brightness"},
       "site/door/settings/Base.Brightness",
       [](const std::string& p) { return p == "128"; }},
      {"site/door/ptz/set",
       "stuck",
       {"door ptz stuck"},
       "site/door/error",
       error("ptz/set", 1030, "device error")},
      // Refused before the camera hears it.
      {"site/door/ptz/set",
       "two words",
       {},
       "site/door/error",
       error("ptz/set", 1026, "bad value")},
      {"site/door/rs485/send",
       "xyz",
       {},
       "site/door/error",
       error("rs485/send", 1026, "bad value")},
      // Another gateway's camera.
      {"site/porch/ptz/set", "left", {}, nullptr, {}},
  };
  std::vector<std::string> heard;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
    ASSERT_TRUE(kit::test::PublishOnce(broker_, c.topic, c.payload));
    heard.insert(heard.end(), c.heard.begin(), c.heard.end());
    if (c.answer_topic) {
      EXPECT_TRUE(outside.WaitFor(c.answer_topic, c.answer, 10s));
    }
    // The next command shows this one was taken (or ignored): one camera's
    // commands run in their order.
    ASSERT_TRUE(kit::test::PublishOnce(broker_, "site/door/ptz/set", "mark"));
    heard.push_back("door ptz mark");
    EXPECT_TRUE(CommandsBecome(heard));
  }
  bridge.Stop();
}

}  // namespace
}  // namespace kit::gateway::mqtt
