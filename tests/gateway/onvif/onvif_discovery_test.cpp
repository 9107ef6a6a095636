// WS-Discovery between hosts: vsgate in one network namespace, the outside
// clients (the npm onvif client, Debian's onvif-util, a listener on the
// group) in another, joined by a bridge with multicast routed, all made by
// the test with names of its own run.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include "child_process.h"
#include "command_output.h"
#include "onvif/device_context.h"
#include "onvif_fixture.h"
#include "private_network.h"

namespace kit::gateway::onvif::test {
namespace {

using namespace std::chrono_literals;
using kit::test::ChildProcess;
using kit::test::PrivateNetwork;
using kit::test::RunCommand;

constexpr int kCameras = 3;

class OnvifDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateNetwork::Available()) GTEST_SKIP() << "no network namespaces here (needs root)";
    net_ = std::make_unique<PrivateNetwork>(2, kCameras);
    for (int h = 0; h < 2; ++h)
      ASSERT_EQ(
          RunCommand("ip -n " + net_->host_namespace(h) + " route add 224.0.0.0/4 dev eth0").status,
          0);
    cameras_ = std::make_unique<gateway::test::SimulatedCameras>(
        kCameras, [this](int i, emulator::Options& o) {
          o.bind = net_->bridge_address(i);
          o.mac = Mac(i);
        });
    gateway::test::GatewayOptions options;
    options.host = gateway_host();
    options.network_namespace = net_->host_namespace(0);
    options.extra_sections = Section(true);
    gateway_ = std::make_unique<gateway::test::GatewayProcess>(*cameras_, options);
  }

  std::string Section(bool discovery) const {
    return "onvif:\n  base_port: " + std::to_string(kBasePort) +
           "\n  interface: " + gateway_host() +
           "\n  location: lab 2\n  discovery: " + (discovery ? "true" : "false") +
           "\n  users:\n    - user: " + kUser + "\n      password: " + kPassword + "\n";
  }
  std::string gateway_host() const { return net_->host_address(0); }
  std::string client_ns() const { return net_->host_namespace(1); }

  // Starts vsgate and waits for its cameras.
  void Start() {
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    ASSERT_TRUE(gateway_->WaitForStreaming(kCameras, 30s)) << gateway_->Log();
  }

  nlohmann::json Discover() {
    return NodeClient("", 0, {{{"name", "discover"}, {"ms", 2500}}}, kPassword, client_ns());
  }

  std::unique_ptr<PrivateNetwork> net_;
  std::unique_ptr<gateway::test::SimulatedCameras> cameras_;
  std::unique_ptr<gateway::test::GatewayProcess> gateway_;
};

TEST_F(OnvifDiscovery, EveryCameraAnswersAProbeWithItsScopesAndAddress) {
  Start();
  const auto seen = Discover();
  ASSERT_TRUE(seen.contains("found")) << seen.dump();
  ASSERT_EQ(seen["found"].size(), static_cast<size_t>(kCameras)) << seen.dump() << gateway_->Log();
  std::set<std::string> urns, addresses;
  for (const auto& m : seen["found"]) {
    urns.insert(m["urn"].get<std::string>());
    addresses.insert(m["xaddrs"].get<std::string>());
    const std::string scopes = m["scopes"];
    EXPECT_NE(scopes.find("onvif://www.onvif.org/Profile/Streaming"), std::string::npos) << scopes;
    EXPECT_NE(scopes.find("onvif://www.onvif.org/location/lab%202"), std::string::npos) << scopes;
  }
  for (int i = 0; i < kCameras; ++i) {
    EXPECT_TRUE(urns.count(CameraUuid(cameras_->name(i), Mac(i)))) << seen.dump();
    EXPECT_TRUE(addresses.count("http://" + gateway_host() + ":" + std::to_string(kBasePort + i) +
                                "/onvif/device_service"))
        << seen.dump();
  }
}

TEST_F(OnvifDiscovery, OnvifUtilFindsACameraAndReadsItsStreamUri) {
  Start();
  // onvif-util finds its camera by discovery, then logs in (one nonce for
  // its session, a new created time per request) and reads.
  // Its list names every camera: its host name, then its scopes' name and hardware.
  const auto all = RunCommand("ip netns exec " + client_ns() + " timeout 20 onvif-util -a 2>&1");
  for (int i = 0; i < kCameras; ++i)
    EXPECT_NE(all.text.find(gateway_host() + " " + cameras_->name(i) + "(" + cameras_->name(i) +
                            " vsgate camera)"),
              std::string::npos)
        << all.text;
  // It takes a camera by its address alone: the first of those on it.
  const std::string target = gateway_host();
  // onvif-util keeps one nonce for its session and stamps each token to the
  // millisecond: two requests within one millisecond carry the same token,
  // which vsgate refuses as a replay. A session that met that is tried again.
  kit::test::CommandOutput r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = RunCommand("printf 'get rtsp\\nget capabilities\\nquit\\n' | ip netns exec " + client_ns() +
                   " timeout 40 onvif-util -u " + kUser + " -p " + kPassword + " " + target +
                   " 2>&1");
    if (r.text.find("NotAuthorized") == std::string::npos) break;
  }
  EXPECT_NE(r.text.find("rtsp://"), std::string::npos) << r.text << gateway_->Log();
  EXPECT_NE(r.text.find(":8554/" + cameras_->name(0) + "/"), std::string::npos) << r.text;
}

TEST_F(OnvifDiscovery, HelloAtStartByeAtStopAndNothingWhenTurnedOff) {
  ChildProcess listener({"ip", "netns", "exec", client_ns(), "python3", ONVIF_LISTENER_PY,
                         net_->host_address(1), "60"});
  ASSERT_FALSE(
      listener.WaitForLine([](const std::string& l) { return l == "listening"; }, 10s).empty());
  Start();
  auto count = [&](const std::string& kind) {
    int n = 0;
    for (const auto& l : listener.lines()) n += l.rfind(kind + " ", 0) == 0;
    return n;
  };
  auto wait_for = [&](const std::string& kind, int n) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (count(kind) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    return count(kind);
  };
  EXPECT_EQ(wait_for("Hello", kCameras), kCameras);
  // Turned off by a reload: every camera says Bye and no probe is answered.
  gateway_->WriteConfig(cameras_->CamerasYaml(), Section(false));
  gateway_->Signal(SIGHUP);
  EXPECT_EQ(wait_for("Bye", kCameras), kCameras) << gateway_->Log();
  EXPECT_EQ(Discover()["found"].size(), 0u);
  // On again, then stopped: Hello again, and Bye at the stop.
  gateway_->WriteConfig(cameras_->CamerasYaml(), Section(true));
  gateway_->Signal(SIGHUP);
  EXPECT_EQ(wait_for("Hello", 2 * kCameras), 2 * kCameras);
  gateway_->Signal(SIGTERM);
  EXPECT_EQ(gateway_->WaitForExit(5s), 0);
  EXPECT_EQ(wait_for("Bye", 2 * kCameras), 2 * kCameras);
}

}  // namespace
}  // namespace kit::gateway::onvif::test
