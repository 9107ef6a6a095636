// A cluster member cut off from etcd, as separate hosts would see it: the
// etcd members and the simulated cameras on a private network's hub, each
// vsgate member in a network namespace of its own on that network, and the
// cut made with nftables inside the member's namespace (its packets to etcd
// dropped, the cameras still reachable). The member stops its cameras at
// its own lease deadline, before etcd expires the lease and the others take
// them; when the cut heals it joins again and gets its share back, and no
// device ever sees two gateways at once. A member killed with SIGKILL: its
// cameras' events reach MQTT again from their new owner, which the owner
// topic names. Needs root (namespaces, nft).
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "etcd_cluster.h"
#include "gateway_cluster.h"
#include "gateway_fixture.h"
#include "mosquitto_broker.h"
#include "private_network.h"

namespace kit::gateway::cluster {
namespace {

using namespace std::chrono_literals;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::SimulatedCameras;
using kit::test::ChildProcess;
using kit::test::EtcdCluster;
using kit::test::GatewayCluster;
using kit::test::MosquittoBroker;
using kit::test::OverlapWatch;
using kit::test::PrivateNetwork;
using kit::test::Subscriber;
using Clock = std::chrono::steady_clock;

constexpr int kLeaseTtl = 5;
constexpr int kEtcd = 3;
constexpr int kCameras = 6;

TEST(ClusterPartition, AMemberCutOffFromEtcdStopsBeforeTheOthersTakeOverAndRejoins) {
  if (!PrivateNetwork::Available() || !EtcdCluster::Available() ||
      ChildProcess({"nft", "--version"}).Wait(5s) != 0)
    GTEST_SKIP() << "needs root, etcd and nft";
  PrivateNetwork net(3, kEtcd + kCameras);
  std::vector<std::string> etcd_addresses;
  for (int i = 0; i < kEtcd; ++i) etcd_addresses.push_back(net.bridge_address(i));
  EtcdCluster etcd(etcd_addresses);
  etcd.Start();
  SimulatedCameras cameras(
      kCameras, [&](int i, emulator::Options& o) { o.bind = net.bridge_address(kEtcd + i); });
  GatewayCluster cluster(etcd, "site", kLeaseTtl);
  cluster.SetMemberOptions([&](int g, GatewayOptions& o) {
    o.host = net.host_address(g);
    o.network_namespace = net.host_namespace(g);
  });
  ASSERT_EQ(cluster.Import(cluster.ClusterFile(cameras)), 0);
  OverlapWatch overlap(cameras);
  for (int g = 0; g < 3; ++g) {
    std::string why;
    ASSERT_TRUE(cluster.Start(g, why)) << why;
  }
  ASSERT_TRUE(cluster.WaitForSettled(cameras, 60s)) << cluster.member(0).Log();
  size_t cut_off_served = 0;
  for (const auto& [name, at] : cluster.Streaming()) cut_off_served += at[0] == 0;

  // gw0 loses etcd but not its cameras.
  std::string drop =
      "add table inet cut\nadd chain inet cut out { type filter hook output priority 0; }\n";
  for (const auto& address : etcd_addresses)
    drop += "add rule inet cut out ip daddr " + address + " drop\n";
  {
    const std::string file = kit::gateway::test::WriteScratchFile("cut.nft", drop);
    ChildProcess nft({"ip", "netns", "exec", net.host_namespace(0), "nft", "-f", file});
    ASSERT_EQ(nft.Wait(10s), 0);
  }
  const auto cut = Clock::now();
  // The others take its cameras once etcd expires its lease; by then it has
  // stopped them itself (the overlap watch would see both otherwise).
  ASSERT_TRUE(cluster.WaitForAllServed(kCameras, std::chrono::seconds(kLeaseTtl + 15)));
  for (const auto& [name, at] : cluster.Streaming()) EXPECT_NE(at[0], 0) << name;
  std::printf("cut off: %zu cameras served elsewhere after %.1f s (lease TTL %d s)\n",
              cut_off_served, std::chrono::duration<double>(Clock::now() - cut).count(), kLeaseTtl);
  EXPECT_NE(cluster.member(0).Log().find("stopping every camera"), std::string::npos)
      << cluster.member(0).Log();
  EXPECT_TRUE(cluster.member(0).running());

  // The cut heals: gw0 joins again with a new lease and gets its share back.
  {
    ChildProcess nft(
        {"ip", "netns", "exec", net.host_namespace(0), "nft", "delete", "table", "inet", "cut"});
    ASSERT_EQ(nft.Wait(10s), 0);
  }
  EXPECT_TRUE(cluster.WaitForSettled(cameras, 60s)) << cluster.member(0).Log();
  EXPECT_NE(cluster.member(0).Log().find("joined again"), std::string::npos);
  EXPECT_LE(overlap.most(), 1) << overlap.worst() << " was streamed by two gateways at once";
}

TEST(ClusterPartition, EventsReachMqttFromTheNewOwnerAfterAKill) {
  if (!PrivateNetwork::Available() || !EtcdCluster::Available())
    GTEST_SKIP() << "needs root and etcd";
  PrivateNetwork net(3, 1 + kEtcd + kCameras);
  MosquittoBroker broker({.address = net.bridge_address(0)});
  broker.Start();
  std::vector<std::string> etcd_addresses;
  for (int i = 0; i < kEtcd; ++i) etcd_addresses.push_back(net.bridge_address(1 + i));
  EtcdCluster etcd(etcd_addresses);
  etcd.Start();
  SimulatedCameras cameras(
      kCameras, [&](int i, emulator::Options& o) { o.bind = net.bridge_address(1 + kEtcd + i); });
  GatewayCluster cluster(etcd, "site", kLeaseTtl);
  cluster.SetMemberOptions([&](int g, GatewayOptions& o) {
    o.host = net.host_address(g);
    o.network_namespace = net.host_namespace(g);
  });
  // The broker's password in a file each member reads: none in etcd.
  const std::string secret =
      kit::gateway::test::WriteScratchFile("broker.secret", broker.password() + "\n");
  const std::string mqtt =
      "mqtt:\n  host: " + broker.address() + "\n  port: " + std::to_string(broker.port()) +
      "\n  user: " + broker.user() + "\n  password_file: " + secret + "\n  keepalive: 5\n";
  ASSERT_EQ(cluster.Import(cluster.ClusterFile(cameras, mqtt)), 0);
  for (int g = 0; g < 3; ++g) {
    std::string why;
    ASSERT_TRUE(cluster.Start(g, why)) << why;
  }
  ASSERT_TRUE(cluster.WaitForSettled(cameras, 60s)) << cluster.member(0).Log();
  int victim_camera = -1;
  const auto where = cluster.Streaming();
  for (int i = 0; i < kCameras && victim_camera < 0; ++i)
    if (where.at(cameras.name(i)).at(0) == 0) victim_camera = i;
  ASSERT_GE(victim_camera, 0) << "gw0 serves no camera";
  const std::string name = cameras.name(victim_camera);

  Subscriber events(broker, "vistrel/#");
  EXPECT_TRUE(events.WaitFor("vistrel/" + name + "/owner", "gw0", 10s));
  cluster.Kill(0);
  const auto owner = events.WaitFor(
      "vistrel/" + name + "/owner", [](const std::string& p) { return p == "gw1" || p == "gw2"; },
      std::chrono::seconds(kLeaseTtl + 20));
  ASSERT_TRUE(owner) << "no new owner for " << name;
  std::optional<Subscriber::Received> event;
  const auto until = Clock::now() + 20s;
  while (!event && Clock::now() < until) {
    cameras.server(victim_camera).SendEvent("MOTION 7\r\n");
    event = events.WaitFor(
        "vistrel/" + name + "/event",
        [](const std::string& p) {
          return nlohmann::json::parse(p, nullptr, false).value("region", 0) == 7;
        },
        300ms);
  }
  EXPECT_TRUE(event) << "no event of " << name << " under its new owner " << owner->payload;
}

}  // namespace
}  // namespace kit::gateway::cluster
