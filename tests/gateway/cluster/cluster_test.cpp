// Gateways sharing one camera list in a real three-member etcd cluster, each
// a vsgate process on a loopback address of its own, against simulated
// cameras in this process: every camera is served by exactly one gateway
// (each device sees one stream connection, never two), requests for another
// member's camera are redirected to it, a gateway killed with SIGKILL loses
// its cameras only for the lease's time, etcd losing one member moves
// nothing, etcd losing its quorum stops every camera at the members' lease
// deadlines and service comes back with it, and a bad configuration written
// to etcd is refused while the good one runs on.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cluster/cluster_member.h"
#include "cluster/etcd_client.h"
#include "etcd_cluster.h"
#include "gateway_fixture.h"
#include "scratch_dir.h"

namespace kit::gateway::cluster {
namespace {

using namespace std::chrono_literals;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::SimulatedCameras;
using kit::test::ChildProcess;
using kit::test::EtcdCluster;
using Clock = std::chrono::steady_clock;

constexpr int kLeaseTtl = 5;
constexpr const char* kPrefix = "site";

// Every camera's stream connections, read every 20 ms: the most any device
// ever saw at once.
class OverlapWatch {
 public:
  explicit OverlapWatch(SimulatedCameras& cameras) : cameras_(cameras) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int i = 0; i < cameras_.count(); ++i) {
          const int clients = cameras_.server(i).stream_clients();
          if (clients > most_) {
            most_ = clients;
            worst_ = cameras_.name(i);
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~OverlapWatch() {
    stop_ = true;
    thread_.join();
  }
  int most() const { return most_; }
  std::string worst() const { return worst_; }

 private:
  SimulatedCameras& cameras_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::string worst_;
  std::thread thread_;
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
    etcd_ = std::make_unique<EtcdCluster>(3);
    etcd_->Start();
  }

  // The cluster's file: the cameras, their password in a file of its own.
  std::string ClusterFile(const SimulatedCameras& cameras, const std::string& extra = {}) {
    const std::string secret = kit::gateway::test::WriteScratchFile("camera.secret", "admin\n");
    std::string yaml = "cameras:\n";
    for (int i = 0; i < cameras.count(); ++i)
      yaml += "  - name: " + cameras.name(i) + "\n    address: " + cameras.address(i) +
              "\n    password_file: " + secret + "\n";
    return kit::gateway::test::WriteScratchFile("cluster.yaml", yaml + extra);
  }

  int Import(const std::string& file) {
    ChildProcess import({VSGATE_PATH, "cluster", "import", file, "--cluster", etcd_->url(kPrefix)});
    return import.Wait(20s);
  }

  std::unique_ptr<GatewayProcess> Member(int index) {
    GatewayOptions options;
    options.extra_sections = "cluster:\n  id: gw" + std::to_string(index) +
                             "\n  lease_ttl: " + std::to_string(kLeaseTtl) + "\n";
    options.args = {"--cluster", etcd_->url(kPrefix)};
    return std::make_unique<GatewayProcess>(none_, options);
  }

  // Which member streams which camera, as the members' APIs say.
  static std::map<std::string, std::vector<int>> Streaming(
      const std::vector<std::unique_ptr<GatewayProcess>>& members) {
    std::map<std::string, std::vector<int>> where;
    for (size_t g = 0; g < members.size(); ++g) {
      if (!members[g] || !members[g]->running()) continue;
      const auto reply = members[g]->Get("/api/cameras");
      if (reply.status != 200) continue;
      const nlohmann::json list = reply.json();
      for (const auto& camera : list["cameras"])
        if (camera.value("state", "") == "streaming")
          where[camera.value("name", "")].push_back(static_cast<int>(g));
    }
    return where;
  }

  // Every camera streamed by exactly one member: the one the assignment
  // rule picks among the members running.
  static bool Settled(const std::vector<std::unique_ptr<GatewayProcess>>& members,
                      const SimulatedCameras& cameras) {
    std::vector<MemberInfo> live;
    for (size_t g = 0; g < members.size(); ++g)
      if (members[g] && members[g]->running())
        live.push_back({"gw" + std::to_string(g), 1.0, "", ""});
    const auto where = Streaming(members);
    if (static_cast<int>(where.size()) != cameras.count()) return false;
    for (int i = 0; i < cameras.count(); ++i) {
      const auto at = where.find(cameras.name(i));
      if (at == where.end() || at->second.size() != 1 ||
          "gw" + std::to_string(at->second[0]) != ChooseOwner({cameras.name(i), ""}, live))
        return false;
    }
    return true;
  }

  static bool WaitForSettled(const std::vector<std::unique_ptr<GatewayProcess>>& members,
                             const SimulatedCameras& cameras, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (Settled(members, cameras)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static bool WaitForAllServed(const std::vector<std::unique_ptr<GatewayProcess>>& members,
                               int cameras, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      const auto where = Streaming(members);
      if (static_cast<int>(where.size()) == cameras) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  SimulatedCameras none_{0};
  std::unique_ptr<EtcdCluster> etcd_;
};

TEST_F(ClusterTest, EveryCameraServedOnceRedirectedAndTakenOverAfterAKill) {
  SimulatedCameras cameras(60);
  ASSERT_EQ(Import(ClusterFile(cameras)), 0);
  OverlapWatch overlap(cameras);
  std::vector<std::unique_ptr<GatewayProcess>> members;
  for (int g = 0; g < 3; ++g) {
    members.push_back(Member(g));
    std::string why;
    ASSERT_TRUE(members.back()->Start(why)) << why;
  }
  ASSERT_TRUE(WaitForSettled(members, cameras, 90s)) << members[0]->Log();
  std::map<int, int> load;
  for (const auto& [camera, where] : Streaming(members)) {
    ASSERT_EQ(where.size(), 1u) << camera;
    load[where[0]]++;
  }
  for (int g = 0; g < 3; ++g) EXPECT_GT(load[g], 5) << "gw" << g << " serves too few";

  // A request to a member that does not serve the camera goes to its owner.
  const auto where = Streaming(members);
  const std::string camera = where.begin()->first;
  const int owner = where.begin()->second[0];
  const int other = (owner + 1) % 3;
  const auto redirect =
      kit::gateway::test::HttpRequest(members[other]->host(), 8080, "GET",
                                      "/api/cameras/" + camera + "/settings/Base.Brightness?x=1");
  EXPECT_EQ(redirect.status, 307) << redirect.body;
  EXPECT_NE(redirect.body.find("http://" + members[owner]->host() + ":8080/api/cameras/" + camera +
                               "/settings/Base.Brightness?x=1"),
            std::string::npos)
      << redirect.body;
  EXPECT_EQ(members[owner]->Get("/api/cameras/" + camera + "/settings/Base.Brightness").status,
            200);
  // The same for RTSP: a player given any member's URL follows the 302.
  ChildProcess probe({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                      "stream=codec_name", "-of", "csv=p=0", members[other]->rtsp_url(camera)});
  EXPECT_EQ(probe.Wait(20s), 0);
  EXPECT_FALSE(probe.WaitForLine([](const std::string& l) { return l == "mpeg4"; }, 1s).empty())
      << "ffprobe through " << members[other]->rtsp_url(camera);

  // gw0 dies: the others take its cameras once its lease expires.
  std::set<std::string> lost;
  for (const auto& [name, at] : where)
    if (at[0] == 0) lost.insert(name);
  const auto killed = Clock::now();
  members[0]->Signal(SIGKILL);
  ASSERT_TRUE(members[0]->WaitForExit(5s));
  ASSERT_TRUE(WaitForAllServed(members, 60, std::chrono::seconds(kLeaseTtl + 20)));
  const double failover_s = std::chrono::duration<double>(Clock::now() - killed).count();
  std::printf("failover of %zu cameras: %.1f s (lease TTL %d s)\n", lost.size(), failover_s,
              kLeaseTtl);
  EXPECT_LT(failover_s, kLeaseTtl + 15);

  // It comes back under the same id and gets its share again, a few at a time.
  members[0] = Member(0);
  std::string why;
  ASSERT_TRUE(members[0]->Start(why)) << why;
  EXPECT_TRUE(WaitForSettled(members, cameras, 90s)) << members[0]->Log();
  EXPECT_LE(overlap.most(), 1) << overlap.worst() << " was streamed by two gateways at once";
}

TEST_F(ClusterTest, EtcdLosingOneMemberMovesNothingLosingItsQuorumStopsEverythingUntilItReturns) {
  SimulatedCameras cameras(6);
  ASSERT_EQ(Import(ClusterFile(cameras)), 0);
  OverlapWatch overlap(cameras);
  std::vector<std::unique_ptr<GatewayProcess>> members;
  for (int g = 0; g < 2; ++g) {
    members.push_back(Member(g));
    std::string why;
    ASSERT_TRUE(members.back()->Start(why)) << why;
  }
  ASSERT_TRUE(WaitForSettled(members, cameras, 60s));
  const auto before = Streaming(members);

  etcd_->Kill(2);
  std::this_thread::sleep_for(std::chrono::seconds(2 * kLeaseTtl));
  EXPECT_EQ(Streaming(members), before) << "one etcd member lost: nothing moves";

  etcd_->Kill(1);  // no quorum: leases can be neither renewed nor expired
  const auto lost = Clock::now();
  const auto until = lost + std::chrono::seconds(kLeaseTtl + 5);
  while (Clock::now() < until && !Streaming(members).empty()) std::this_thread::sleep_for(100ms);
  const double stopped_s = std::chrono::duration<double>(Clock::now() - lost).count();
  EXPECT_TRUE(Streaming(members).empty()) << "cameras still served without quorum";
  EXPECT_LE(stopped_s, kLeaseTtl + 1.0);
  for (auto& member : members) EXPECT_TRUE(member->running());

  etcd_->Start(1);
  etcd_->Start(2);
  EXPECT_TRUE(WaitForSettled(members, cameras, 60s)) << members[0]->Log();
  EXPECT_LE(overlap.most(), 1) << overlap.worst();
  EXPECT_NE(members[0]->Get("/metrics").body.find("\nvsgate_cluster_fenced_total 1\n"),
            std::string::npos);
}

TEST_F(ClusterTest, ABadConfigurationInEtcdIsRefusedAndTheGoodOneRunsOn) {
  SimulatedCameras cameras(3);
  ASSERT_EQ(Import(ClusterFile(cameras)), 0);
  std::vector<std::unique_ptr<GatewayProcess>> members;
  members.push_back(Member(0));
  std::string why;
  ASSERT_TRUE(members[0]->Start(why)) << why;
  ASSERT_TRUE(WaitForAllServed(members, 3, 30s)) << members[0]->Log();

  // Written past the import's checks, as a hand-made etcdctl put would.
  EtcdClient etcd({{etcd_->address(0), 2379}});
  ASSERT_TRUE(etcd.Put(ConfigKey(std::string("/") + kPrefix), "cameras:\n  - name: [broken\n"));
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until &&
         members[0]->Get("/metrics").body.find("\nvsgate_cluster_config_refused 1\n") ==
             std::string::npos)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(members[0]->Get("/metrics").body.find("\nvsgate_cluster_config_refused 1\n"),
            std::string::npos);
  EXPECT_NE(members[0]->Log().find("configuration refused"), std::string::npos)
      << members[0]->Log();
  EXPECT_TRUE(WaitForAllServed(members, 3, 5s));

  // A good one with a camera fewer is taken.
  SimulatedCameras two(2);
  ASSERT_EQ(Import(ClusterFile(two)), 0);
  EXPECT_TRUE(members[0]->WaitForCameras(
      [](const nlohmann::json& j) { return j["cameras"].size() == 2; }, 15s))
      << members[0]->Log();
}

TEST_F(ClusterTest, ImportChecksTheFileAndASecondMemberWithTheSameIdRefusesToStart) {
  SimulatedCameras cameras(1);
  // Refused before anything reaches etcd: a mistake, an inline password.
  const std::string bad = kit::gateway::test::WriteScratchFile(
      "bad.yaml", "cameras:\n  - name: door\n    adress: 10.0.0.1\n");
  EXPECT_EQ(Import(bad), 1);
  const std::string inline_secret = kit::gateway::test::WriteScratchFile(
      "inline.yaml", "cameras:\n  - name: door\n    address: 10.0.0.1\n    password: admin\n");
  EXPECT_EQ(Import(inline_secret), 1);
  EtcdClient etcd({{etcd_->address(1), 2379}});
  const auto nothing = etcd.Get(ConfigKey(std::string("/") + kPrefix));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->kvs.empty());

  ASSERT_EQ(Import(ClusterFile(cameras)), 0);
  std::vector<std::unique_ptr<GatewayProcess>> members;
  members.push_back(Member(0));
  std::string why;
  ASSERT_TRUE(members[0]->Start(why)) << why;
  auto twin = Member(0);
  EXPECT_FALSE(twin->Start(why));
  EXPECT_EQ(twin->WaitForExit(std::chrono::seconds(kLeaseTtl + 10)), 1);
  EXPECT_NE(twin->Log().find("another member with id \"gw0\" is running"), std::string::npos)
      << twin->Log();
  EXPECT_TRUE(members[0]->running());
}

}  // namespace
}  // namespace kit::gateway::cluster
