// Gateways sharing one camera list in a real three-member etcd cluster, each
// a vsgate process on a loopback address of its own (or, for the main case
// as root, a host of a private network), against simulated cameras in this
// process: every camera is served by exactly one gateway
// (each device sees one stream connection, never two), requests for another
// member's camera are redirected to it over HTTP and RTSP, a gateway killed
// with SIGKILL loses its cameras only for the lease's time, etcd losing one
// member moves nothing, etcd losing its quorum stops every camera at the
// members' lease deadlines and service comes back with it, and a bad
// configuration written to etcd is refused while the good one runs on.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cluster/cluster_member.h"
#include "cluster/etcd_client.h"
#include "etcd_cluster.h"
#include "gateway_cluster.h"
#include "gateway_fixture.h"
#include "loopback.h"
#include "private_network.h"
#include "scratch_dir.h"
#include "test_certificates.h"

namespace kit::gateway::cluster {
namespace {

using namespace std::chrono_literals;
using kit::gateway::test::SimulatedCameras;
using kit::test::ChildProcess;
using kit::test::EtcdCluster;
using kit::test::GatewayCluster;
using kit::test::OverlapWatch;
using kit::test::PrivateNetwork;
using Clock = std::chrono::steady_clock;

constexpr int kLeaseTtl = 5;
constexpr const char* kPrefix = "site";

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
    etcd_ = std::make_unique<EtcdCluster>(3);
    etcd_->Start();
    cluster_ = std::make_unique<GatewayCluster>(*etcd_, kPrefix, kLeaseTtl);
  }

  void StartMembers(int count) {
    for (int g = 0; g < count; ++g) {
      std::string why;
      ASSERT_TRUE(cluster_->Start(g, why)) << why;
    }
  }

  std::unique_ptr<EtcdCluster> etcd_;
  std::unique_ptr<GatewayCluster> cluster_;
};

TEST_F(ClusterTest, EveryCameraServedOnceRedirectedAndTakenOverAfterAKill) {
  // As root the gateways are hosts of a private network, each in a network
  // namespace of its own, etcd and the devices on its hub; elsewhere all
  // share loopback addresses.
  std::unique_ptr<PrivateNetwork> net;
  if (PrivateNetwork::Available()) {
    cluster_.reset();
    etcd_.reset();
    net = std::make_unique<PrivateNetwork>(3, 3 + 60);
    etcd_ = std::make_unique<EtcdCluster>(std::vector<std::string>{
        net->bridge_address(0), net->bridge_address(1), net->bridge_address(2)});
    etcd_->Start();
    cluster_ = std::make_unique<GatewayCluster>(*etcd_, kPrefix, kLeaseTtl);
    cluster_->SetMemberOptions([&](int g, kit::gateway::test::GatewayOptions& o) {
      o.host = net->host_address(g);
      o.network_namespace = net->host_namespace(g);
    });
  }
  SimulatedCameras cameras(60, [&](int i, emulator::Options& o) {
    if (net) o.bind = net->bridge_address(3 + i);
  });
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  OverlapWatch overlap(cameras);
  ASSERT_NO_FATAL_FAILURE(StartMembers(3));
  ASSERT_TRUE(cluster_->WaitForSettled(cameras, 90s)) << cluster_->member(0).Log();
  std::map<int, int> load;
  for (const auto& [camera, where] : cluster_->Streaming()) load[where.at(0)]++;
  for (int g = 0; g < 3; ++g) EXPECT_GT(load[g], 5) << "gw" << g << " serves too few";
  // Every member lists every camera of the cluster, the others' with their member.
  for (int g = 0; g < 3; ++g) {
    const nlohmann::json all = cluster_->member(g).Get("/api/cameras").json()["cameras"];
    int others = 0;
    for (const auto& c : all) others += c.contains("member");
    EXPECT_EQ(all.size(), 60u) << "gw" << g;
    EXPECT_EQ(others, 60 - load[g]) << "gw" << g;
  }

  // A request to a member that does not serve the camera goes to its owner.
  const auto where = cluster_->Streaming();
  const std::string camera = where.begin()->first;
  auto& owner = cluster_->member(where.begin()->second[0]);
  auto& other = cluster_->member((where.begin()->second[0] + 1) % 3);
  const auto redirect = kit::gateway::test::HttpRequest(
      other.host(), 8080, "GET", "/api/cameras/" + camera + "/settings/Base.Brightness?x=1");
  EXPECT_EQ(redirect.status, 307) << redirect.body;
  EXPECT_NE(redirect.body.find("http://" + owner.host() + ":8080/api/cameras/" + camera +
                               "/settings/Base.Brightness?x=1"),
            std::string::npos)
      << redirect.body;
  EXPECT_EQ(owner.Get("/api/cameras/" + camera + "/settings/Base.Brightness").status, 200);
  // The same for RTSP: a player given any member's URL follows the 302.
  ChildProcess probe({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                      "stream=codec_name", "-of", "csv=p=0", other.rtsp_url(camera)});
  EXPECT_EQ(probe.Wait(20s), 0);
  EXPECT_FALSE(probe.WaitForLine([](const std::string& l) { return l == "mpeg4"; }, 1s).empty())
      << "ffprobe through " << other.rtsp_url(camera);

  // gw0 dies: the others take its cameras once its lease expires.
  size_t lost = 0;
  for (const auto& [name, at] : where) lost += at[0] == 0;
  const auto killed = Clock::now();
  cluster_->Kill(0);
  ASSERT_TRUE(cluster_->WaitForAllServed(60, std::chrono::seconds(kLeaseTtl + 20)));
  const double failover_s = std::chrono::duration<double>(Clock::now() - killed).count();
  std::printf("failover of %zu cameras: %.1f s (lease TTL %d s)\n", lost, failover_s, kLeaseTtl);
  EXPECT_LT(failover_s, kLeaseTtl + 15);

  // It comes back under the same id and gets its share again, a few at a time.
  std::string why;
  ASSERT_TRUE(cluster_->Start(0, why)) << why;
  EXPECT_TRUE(cluster_->WaitForSettled(cameras, 90s)) << cluster_->member(0).Log();
  EXPECT_LE(overlap.most(), 1) << overlap.worst() << " was streamed by two gateways at once";
  cluster_.reset();  // the members and etcd end before their network goes
  etcd_.reset();
}

TEST_F(ClusterTest, EtcdLosingOneMemberMovesNothingLosingItsQuorumStopsEverythingUntilItReturns) {
  SimulatedCameras cameras(6);
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  OverlapWatch overlap(cameras);
  ASSERT_NO_FATAL_FAILURE(StartMembers(2));
  ASSERT_TRUE(cluster_->WaitForSettled(cameras, 60s));
  const auto before = cluster_->Streaming();

  etcd_->Kill(2);
  std::this_thread::sleep_for(std::chrono::seconds(2 * kLeaseTtl));
  EXPECT_EQ(cluster_->Streaming(), before) << "one etcd member lost: nothing moves";

  etcd_->Kill(1);  // no quorum: leases can be neither renewed nor expired
  const auto lost = Clock::now();
  const auto until = lost + std::chrono::seconds(kLeaseTtl + 5);
  while (Clock::now() < until && !cluster_->Streaming().empty()) std::this_thread::sleep_for(100ms);
  const double stopped_s = std::chrono::duration<double>(Clock::now() - lost).count();
  EXPECT_TRUE(cluster_->Streaming().empty()) << "cameras still served without quorum";
  EXPECT_LE(stopped_s, kLeaseTtl + 1.0);
  for (const auto& member : cluster_->members()) EXPECT_TRUE(member->running());

  etcd_->Start(1);
  etcd_->Start(2);
  EXPECT_TRUE(cluster_->WaitForSettled(cameras, 60s)) << cluster_->member(0).Log();
  EXPECT_LE(overlap.most(), 1) << overlap.worst();
  EXPECT_NE(cluster_->member(0).Get("/metrics").body.find("\nvsgate_cluster_fenced_total 1\n"),
            std::string::npos);
}

TEST_F(ClusterTest, ABadConfigurationInEtcdIsRefusedAndTheGoodOneRunsOn) {
  SimulatedCameras cameras(3);
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  ASSERT_NO_FATAL_FAILURE(StartMembers(1));
  auto& member = cluster_->member(0);
  ASSERT_TRUE(cluster_->WaitForAllServed(3, 30s)) << member.Log();

  // Written past the import's checks, as a hand-made etcdctl put would.
  EtcdClient etcd({{etcd_->address(0), 2379}});
  ASSERT_TRUE(etcd.Put(ConfigKey(std::string("/") + kPrefix), "cameras:\n  - name: [broken\n"));
  auto refused = [&] {
    return member.Get("/metrics").body.find("\nvsgate_cluster_config_refused 1\n") !=
           std::string::npos;
  };
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until && !refused()) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(refused());
  EXPECT_NE(member.Log().find("configuration refused"), std::string::npos) << member.Log();
  EXPECT_TRUE(cluster_->WaitForAllServed(3, 5s));

  // A good one with a camera fewer is taken.
  SimulatedCameras two(2);
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(two)), 0);
  EXPECT_TRUE(
      member.WaitForCameras([](const nlohmann::json& j) { return j["cameras"].size() == 2; }, 15s))
      << member.Log();
}

TEST_F(ClusterTest, ACamerasRecordingsFromEveryMemberThatRecordedItAreListedByEach) {
  SimulatedCameras cameras(6);
  // One store per member (each member's own file names its path).
  cluster_->SetMemberOptions([](int g, kit::gateway::test::GatewayOptions& o) {
    o.extra_sections +=
        "recording:\n  path: " + kit::test::scratch_dir() + "/store-gw" + std::to_string(g) + "\n";
  });
  ASSERT_EQ(cluster_->Import(
                cluster_->ClusterFile(cameras,
                                      "recording:\n  path: /nonexistent\n  mode: continuous\n"
                                      "  segment_minutes: 1\n  min_free_mb: 0\n")),
            0);
  auto segments_of = [&](int g, const std::string& camera) {
    const auto reply = cluster_->member(g).Get("/api/cameras/" + camera + "/recordings?from=0");
    return reply.status == 200 ? reply.json()["segments"] : nlohmann::json::array();
  };
  auto has_segment_of = [&](int g, const std::string& camera, const std::string& member) {
    for (const auto& s : segments_of(g, camera))
      if (s.value("member", "") == member) return true;
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(StartMembers(1));
  ASSERT_TRUE(cluster_->WaitForAllServed(6, 30s));
  auto wait = [](const std::function<bool()>& done) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until && !done()) std::this_thread::sleep_for(200ms);
    return done();
  };
  ASSERT_TRUE(wait([&] {
    for (int i = 0; i < 6; ++i)
      if (segments_of(0, cameras.name(i)).empty()) return false;
    return true;
  })) << "gw0 records every camera";

  // gw1 joins: the cameras it takes over go on recording there.
  std::string why;
  ASSERT_TRUE(cluster_->Start(1, why)) << why;
  ASSERT_TRUE(cluster_->WaitForSettled(cameras, 60s));
  std::string moved;
  for (const auto& [name, at] : cluster_->Streaming())
    if (at.at(0) == 1) moved = name;
  ASSERT_FALSE(moved.empty()) << "the assignment gave gw1 no camera";
  // Either member lists the camera's segments from both, each marked with
  // the member that holds it, and a segment's file comes from its member.
  ASSERT_TRUE(wait([&] { return has_segment_of(0, moved, "gw1"); })) << segments_of(0, moved);
  EXPECT_TRUE(has_segment_of(1, moved, "gw0")) << segments_of(1, moved);
  for (const auto& s : segments_of(0, moved)) {
    if (s.value("member", "") != "gw1") continue;
    const std::string url = s["url"].get<std::string>() + ".avi";
    const std::string prefix = "http://" + cluster_->member(1).host() + ":8080";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_EQ(kit::gateway::test::HttpRequest(cluster_->member(1).host(), 8080, "GET",
                                              url.substr(prefix.size()))
                  .status,
              200);
    break;
  }
}

TEST_F(ClusterTest, MembersInHttpsAskEachOtherOverHttpsTrustingTheirCaAndRedirectToHttps) {
  const std::vector<std::string> hosts = {kit::test::unique_loopback_address(),
                                          kit::test::unique_loopback_address()};
  const kit::test::TestCa ca = kit::test::MakeTestCa(kit::test::scratch_dir() + "/cluster-tls");
  std::vector<kit::test::TestCertificate> certificates;
  for (int g = 0; g < 2; ++g)
    certificates.push_back(kit::test::IssueTestCertificate(ca, "gw" + std::to_string(g), hosts[g]));
  cluster_->SetMemberOptions([&](int g, kit::gateway::test::GatewayOptions& o) {
    const auto& mine = certificates[static_cast<size_t>(g)];
    o.host = hosts[static_cast<size_t>(g)];
    o.ca_file = ca.certificate;
    o.http_extra = "  tls: {certificate: " + mine.certificate + ", key: " + mine.key +
                   ", ca: " + ca.certificate + "}\n";
  });
  SimulatedCameras cameras(4);
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  ASSERT_NO_FATAL_FAILURE(StartMembers(2));
  ASSERT_TRUE(cluster_->WaitForSettled(cameras, 60s)) << cluster_->member(0).Log();
  // Each lists the other's cameras too: asked over HTTPS, its certificate
  // checked against http.tls.ca.
  for (int g = 0; g < 2; ++g) {
    const nlohmann::json all = cluster_->member(g).Get("/api/cameras").json();
    EXPECT_EQ(all["cameras"].size(), 4u) << "gw" << g << ": " << all.dump();
    EXPECT_FALSE(all.contains("members_missing")) << all.dump();
  }
  const auto where = cluster_->Streaming();
  const std::string camera = where.begin()->first;
  const int owner = where.begin()->second[0];
  // (The other member learns the owner from etcd a moment after the
  // owner streams.)
  kit::gateway::test::HttpReply redirect;
  for (const auto until = Clock::now() + 10s; Clock::now() < until && redirect.status != 307;
       std::this_thread::sleep_for(100ms))
    redirect = kit::gateway::test::HttpRequest(
        hosts[static_cast<size_t>(1 - owner)], 8080, "GET",
        "/api/cameras/" + camera + "/settings/Base.Brightness", {}, {}, ca.certificate);
  EXPECT_EQ(redirect.status, 307) << redirect.body;
  EXPECT_NE(redirect.body.find("https://" + hosts[static_cast<size_t>(owner)] +
                               ":8080/api/cameras/" + camera + "/settings/Base.Brightness"),
            std::string::npos)
      << redirect.body;
}

TEST_F(ClusterTest, AMemberStartedWithoutEtcdWaitsForItServingNothingMeanwhile) {
  SimulatedCameras cameras(2);
  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  for (int i = 0; i < etcd_->size(); ++i) etcd_->Kill(i);
  auto member = cluster_->Member(0);
  std::string why;
  EXPECT_FALSE(member->Start(why)) << "no HTTP before the member has joined";
  EXPECT_TRUE(member->running());
  EXPECT_NE(member->Log().find("etcd does not answer"), std::string::npos) << member->Log();
  EXPECT_EQ(cameras.server(0).stream_clients() + cameras.server(1).stream_clients(), 0);
  for (int i = 0; i < etcd_->size(); ++i) etcd_->Start(i);
  EXPECT_TRUE(member->WaitForStreaming(2, 60s)) << member->Log();
}

TEST_F(ClusterTest, ImportChecksTheFileAndASecondMemberWithTheSameIdRefusesToStart) {
  SimulatedCameras cameras(1);
  // Refused before anything reaches etcd: a mistake, an inline password.
  const std::string bad = kit::gateway::test::WriteScratchFile(
      "bad.yaml", "cameras:\n  - name: door\n    adress: 10.0.0.1\n");
  EXPECT_EQ(cluster_->Import(bad), 1);
  const std::string inline_secret = kit::gateway::test::WriteScratchFile(
      "inline.yaml", "cameras:\n  - name: door\n    address: 10.0.0.1\n    password: admin\n");
  EXPECT_EQ(cluster_->Import(inline_secret), 1);
  EtcdClient etcd({{etcd_->address(1), 2379}});
  const auto nothing = etcd.Get(ConfigKey(std::string("/") + kPrefix));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->kvs.empty());

  ASSERT_EQ(cluster_->Import(cluster_->ClusterFile(cameras)), 0);
  ASSERT_NO_FATAL_FAILURE(StartMembers(1));
  auto twin = cluster_->Member(0);
  std::string why;
  EXPECT_FALSE(twin->Start(why));
  EXPECT_EQ(twin->WaitForExit(std::chrono::seconds(kLeaseTtl + 10)), 1);
  EXPECT_NE(twin->Log().find("another member with id \"gw0\" is running"), std::string::npos)
      << twin->Log();
  EXPECT_TRUE(cluster_->member(0).running());
}

}  // namespace
}  // namespace kit::gateway::cluster
