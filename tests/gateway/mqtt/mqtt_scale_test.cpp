// Three vsgate processes share 60 simulated cameras on one mosquitto: each
// camera's events arrive once, from its owner, in order; a gateway killed
// with SIGKILL is reported offline by its will and its cameras are known;
// the others go on; it comes back; the broker restarts and every gateway
// brings its state back; a gateway cut off the network is given up by the
// broker after its keepalive. As root each gateway runs in a network
// namespace of its own, cabled to a bridge in a hub namespace where the test
// itself, the cameras and the broker are (nothing of it in the machine's own
// network); elsewhere all share loopback addresses and a frozen process
// stands in for the cut cable.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "gateway_fixture.h"
#include "mosquitto_broker.h"
#include "private_network.h"

namespace kit::gateway::mqtt {
namespace {

using namespace std::chrono_literals;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::SimulatedCameras;
using kit::test::MosquittoBroker;
using kit::test::PrivateNetwork;
using kit::test::Subscriber;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kCameras = 60;
constexpr int kGateways = 3;
constexpr int kKeepalive = 5;
constexpr int kEventsEach = 5;

std::string GatewayId(int g) { return "gw" + std::to_string(g); }
int OwnerOf(int camera) { return camera % kGateways; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class MqttScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.Start();
    for (int g = 0; g < kGateways; ++g) StartGateway(g);
    for (int g = 0; g < kGateways; ++g)
      ASSERT_TRUE(gateways_[g]->WaitForStreaming(kCameras / kGateways, 60s)) << gateways_[g]->Log();
  }

  void StartGateway(int g) {
    GatewayOptions options;
    options.extra_sections = kit::test::GatewayMqttSection(broker_, GatewayId(g), kKeepalive,
                                                           "  snapshot_on_motion: false\n");
    options.rtsp_extra = "  enabled: false\n";
    if (net_) {
      options.host = net_->host_address(g);
      options.network_namespace = net_->host_namespace(g);
    }
    auto gateway = std::make_unique<GatewayProcess>(cameras_, options);
    std::string yaml = "cameras:\n";
    for (int i = 0; i < kCameras; ++i)
      if (OwnerOf(i) == g)
        yaml += "  - name: " + cameras_.name(i) + "\n    address: " + cameras_.address(i) +
                "\n    user: admin\n    password: admin\n";
    gateway->WriteConfig(yaml);
    std::string why;
    ASSERT_TRUE(gateway->Start(why)) << why;
    gateways_[g] = std::move(gateway);
  }

  // Each camera's event payloads as the subscriber saw them.
  static std::map<std::string, std::vector<json>> EventsByCamera(const Subscriber& s) {
    std::map<std::string, std::vector<json>> events;
    for (const auto& m : s.received()) {
      const size_t end = m.topic.rfind("/event");
      if (end == std::string::npos || end + 6 != m.topic.size()) continue;
      events[m.topic.substr(8, end - 8)].push_back(json::parse(m.payload));  // after "vistrel/"
    }
    return events;
  }

  static bool WaitForCount(const Subscriber& s,
                           const std::function<bool(const Subscriber::Received&)>& match,
                           size_t count, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      size_t n = 0;
      for (const auto& m : s.received()) n += match(m);
      if (n >= count) return true;
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  void SendToCameras(const std::function<bool(int)>& which, const std::string& line) {
    for (int i = 0; i < kCameras; ++i)
      if (which(i)) cameras_.server(i).SendEvent(line);
  }

  static std::unique_ptr<PrivateNetwork> MakeNetwork() {
    if (!PrivateNetwork::Available()) return nullptr;
    return std::make_unique<PrivateNetwork>(kGateways, 1 + kCameras);
  }

  // The bridge's first address is the broker's, the next ones the cameras'.
  std::unique_ptr<PrivateNetwork> net_ = MakeNetwork();
  MosquittoBroker broker_{{.address = net_ ? net_->bridge_address(0) : ""}};
  SimulatedCameras cameras_{kCameras, [this](int i, emulator::Options& o) {
                              if (net_) o.bind = net_->bridge_address(1 + i);
                              o.resolution = 6;
                              o.frame_rate = 2;
                              o.key_interval = 4;
                              o.audio = false;
                              o.keep_records = false;
                            }};
  std::unique_ptr<GatewayProcess> gateways_[kGateways];
};

TEST_F(MqttScaleTest, ThreeGatewaysShareSixtyCamerasThroughFailuresOfAGatewayAndTheBroker) {
  auto s = std::make_unique<Subscriber>(broker_, "vistrel/#");
  auto online = [](const Subscriber::Received& m) {
    return m.topic.ends_with("/availability") && m.payload == "online";
  };
  ASSERT_TRUE(WaitForCount(*s, online, kCameras, 30s));

  // Every camera's events once, in order, and its owner the gateway that has it.
  for (int k = 1; k <= kEventsEach; ++k) {
    SendToCameras([](int) { return true; }, "MOTION " + std::to_string(k) + "\r\n");
    std::this_thread::sleep_for(20ms);  // the device's own pace is one line per 10 ms
  }
  const auto is_event = [](const Subscriber::Received& m) { return m.topic.ends_with("/event"); };
  ASSERT_TRUE(WaitForCount(*s, is_event, kCameras * kEventsEach, 30s));
  auto events = EventsByCamera(*s);
  ASSERT_EQ(events.size(), static_cast<size_t>(kCameras));
  for (auto& [camera, list] : events) {
    SCOPED_TRACE(camera);
    ASSERT_EQ(list.size(), static_cast<size_t>(kEventsEach));
    for (int k = 0; k < kEventsEach; ++k) {
      EXPECT_EQ(list[k]["region"], k + 1);
      EXPECT_EQ(list[k]["seq"], k + 1);
    }
  }
  for (int i = 0; i < kCameras; ++i)
    EXPECT_TRUE(s->WaitFor("vistrel/" + cameras_.name(i) + "/owner", GatewayId(OwnerOf(i)), 0ms))
        << i;

  // SIGKILL gateway 1: its socket closes with it, so the broker publishes
  // its will at once; its cameras are those it listed.
  constexpr int kVictim = 1;
  const auto killed = Clock::now();
  gateways_[kVictim]->Signal(SIGKILL);
  ASSERT_TRUE(s->WaitFor("vistrel/gateway/" + GatewayId(kVictim) + "/status", "offline", 20s));
  const double offline_after = Seconds(Clock::now() - killed);
  EXPECT_LE(offline_after, kKeepalive * 1.5);
  {
    Subscriber late(broker_, "vistrel/#");  // what a newcomer learns from retained state alone
    const auto listed = late.WaitFor(
        "vistrel/gateway/" + GatewayId(kVictim) + "/cameras",
        [](const std::string&) { return true; }, 5s);
    ASSERT_TRUE(listed);
    std::vector<std::string> expected;
    for (int i = 0; i < kCameras; ++i)
      if (OwnerOf(i) == kVictim) expected.push_back(cameras_.name(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(json::parse(listed->payload).get<std::vector<std::string>>(), expected);
    EXPECT_TRUE(late.WaitFor("vistrel/gateway/" + GatewayId(kVictim) + "/status", "offline", 5s));
  }
  // The other gateways' cameras go on.
  SendToCameras([](int i) { return OwnerOf(i) != kVictim; }, "MOTION 9\r\n");
  const auto region9 = [](const Subscriber::Received& m) {
    return m.topic.ends_with("/event") && json::parse(m.payload)["region"] == 9;
  };
  EXPECT_TRUE(WaitForCount(*s, region9, kCameras - kCameras / kGateways, 15s));

  // Restarted, its cameras are online again and their events flow within 10 s.
  const auto restarted = Clock::now();
  StartGateway(kVictim);
  const std::string probe = cameras_.name(kVictim);  // camera 1 belongs to gateway 1
  std::optional<Subscriber::Received> back;
  while (!back && Clock::now() - restarted < 30s) {
    cameras_.server(kVictim).SendEvent("MOTION 7\r\n");
    back = s->WaitFor(
        "vistrel/" + probe + "/event",
        [](const std::string& p) { return json::parse(p)["region"] == 7; }, 200ms);
  }
  ASSERT_TRUE(back) << gateways_[kVictim]->Log();
  EXPECT_LE(Seconds(Clock::now() - restarted), 10.0);
  EXPECT_TRUE(s->WaitFor("vistrel/gateway/" + GatewayId(kVictim) + "/status", "online", 5s));
  ASSERT_TRUE(gateways_[kVictim]->WaitForStreaming(kCameras / kGateways, 30s));

  // The broker restarts with nothing retained: all three come back and publish
  // their state again, and events flow.
  s.reset();
  broker_.Kill();
  broker_.Start();
  s = std::make_unique<Subscriber>(broker_, "vistrel/#");
  for (int g = 0; g < kGateways; ++g)
    EXPECT_TRUE(s->WaitFor("vistrel/gateway/" + GatewayId(g) + "/status", "online", 40s)) << g;
  EXPECT_TRUE(WaitForCount(*s, online, kCameras, 20s));
  SendToCameras([](int) { return true; }, "MOTION 8\r\n");
  const auto region8 = [](const Subscriber::Received& m) {
    return m.topic.ends_with("/event") && json::parse(m.payload)["region"] == 8;
  };
  EXPECT_TRUE(WaitForCount(*s, region8, kCameras, 20s));

  // A gateway whose host drops off the network (or that hangs) leaves its
  // connection open but sends nothing: the broker gives up on it after 1.5
  // keepalives and publishes its will; back on the network, it reconnects.
  constexpr int kFrozen = 2;
  ASSERT_TRUE(s->WaitFor("vistrel/gateway/" + GatewayId(kFrozen) + "/status", "online", 0ms));
  const auto frozen = Clock::now();
  auto cut = [&](bool off) {
    if (net_)
      net_->SetHostLink(kFrozen, !off);
    else
      gateways_[kFrozen]->Signal(off ? SIGSTOP : SIGCONT);
  };
  cut(true);
  const auto will = s->WaitFor("vistrel/gateway/" + GatewayId(kFrozen) + "/status", "offline", 20s);
  const double frozen_offline_after = Seconds(Clock::now() - frozen);
  cut(false);
  ASSERT_TRUE(will);
  EXPECT_GE(frozen_offline_after, kKeepalive * 1.0);
  // mosquitto 2.0 looks at keepalives only every 6 s, so its will comes up to
  // that much after the 1.5 keepalives.
  EXPECT_LE(frozen_offline_after, kKeepalive * 1.5 + 6.5);
  EXPECT_TRUE(s->WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "vistrel/gateway/" + GatewayId(kFrozen) + "/status" &&
               m.payload == "online" && m.time > will->time;
      },
      30s));
  RecordProperty("separate_hosts", net_ ? "network namespaces" : "loopback addresses");
  RecordProperty("gateway_offline_after_kill_s", std::to_string(offline_after));
  RecordProperty("gateway_offline_after_freeze_s", std::to_string(frozen_offline_after));
}

}  // namespace
}  // namespace kit::gateway::mqtt
