// vsgate clusters, measured end to end with real parts: a three-member etcd
// cluster, vsgate members as programs, simulated cameras in this process.
//   failover      SIGKILL of a member -> each of its cameras streaming at
//                 its new owner (N kills, one member after another)
//   reassignment  300 cameras on 5 members, one killed -> its cameras back
//   etcd load     requests per member per second in steady state
// Prints a Markdown table (and writes it to --out FILE). --kills N sets the
// number of kills (default 20).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "bench_figures.h"
#include "etcd_cluster.h"
#include "gateway_cluster.h"
#include "gateway_fixture.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using kit::bench::Fixed;
using kit::bench::Percentile;
using kit::gateway::test::SimulatedCameras;
using kit::test::EtcdCluster;
using kit::test::GatewayCluster;
using Clock = std::chrono::steady_clock;

constexpr int kLeaseTtl = 4;

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void SmallStream(int, emulator::Options& o) {
  o.resolution = 6;
  o.frame_rate = 5;
  o.key_interval = 10;
  o.audio = false;
  o.keep_records = false;
}

// Kills `victim` and records, for each camera it streamed, the time until
// another member streams it; returns the time until the last one.
double KillAndWait(GatewayCluster& cluster, int victim, std::vector<double>& per_camera) {
  std::set<std::string> lost;
  for (const auto& [name, at] : cluster.Streaming())
    if (at.size() == 1 && at[0] == victim) lost.insert(name);
  const auto killed = Clock::now();
  cluster.Kill(victim);
  double last = 0;
  const auto until = killed + 60s;
  while (!lost.empty() && Clock::now() < until) {
    const auto where = cluster.Streaming();
    const double now = std::chrono::duration<double>(Clock::now() - killed).count();
    for (auto it = lost.begin(); it != lost.end();) {
      if (where.count(*it)) {
        per_camera.push_back(now);
        last = now;
        it = lost.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  Require(lost.empty(), "cameras not taken over within 60 s");
  return last;
}

std::string Failover(int kills) {
  EtcdCluster etcd(3);
  etcd.Start();
  SimulatedCameras cameras(12, SmallStream);
  GatewayCluster cluster(etcd, "bench", kLeaseTtl, "warning");
  Require(cluster.Import(cluster.ClusterFile(cameras)) == 0, "import failed");
  std::string why;
  for (int g = 0; g < 3; ++g) Require(cluster.Start(g, why), why);
  Require(cluster.WaitForSettled(cameras, 90s), "the cluster did not settle");
  std::vector<double> whole, per_camera;
  for (int k = 0; k < kills; ++k) {
    const int victim = k % 3;
    whole.push_back(KillAndWait(cluster, victim, per_camera));
    Require(cluster.Start(victim, why), why);
    Require(cluster.WaitForSettled(cameras, 90s), "the cluster did not settle again");
  }
  return "| failover, 3 members, 12 cameras, lease TTL " + std::to_string(kLeaseTtl) + " s, " +
         std::to_string(kills) + " kills | SIGKILL -> camera streaming at its new owner: p50 " +
         Fixed(Percentile(per_camera, 0.5)) + " s, p99 " + Fixed(Percentile(per_camera, 0.99)) +
         " s over " + std::to_string(per_camera.size()) + " cameras; last camera of a kill p50 " +
         Fixed(Percentile(whole, 0.5)) + " s, p99 " + Fixed(Percentile(whole, 0.99)) + " s |\n";
}

std::string Reassignment() {
  EtcdCluster etcd(3);
  etcd.Start();
  SimulatedCameras cameras(300, SmallStream);
  GatewayCluster cluster(etcd, "bench", kLeaseTtl, "warning");
  Require(cluster.Import(cluster.ClusterFile(cameras)) == 0, "import failed");
  std::string why;
  for (int g = 0; g < 5; ++g) Require(cluster.Start(g, why), why);
  const auto started = Clock::now();
  Require(cluster.WaitForSettled(cameras, 180s), "300 cameras did not settle");
  const double settle_s = std::chrono::duration<double>(Clock::now() - started).count();

  // Steady state: what each member asks of etcd.
  auto requests = [&] {
    double sum = 0;
    for (const auto& member : cluster.members()) {
      const std::string body = member->Get("/metrics").body;
      const auto at = body.find("\nvsgate_cluster_etcd_requests_total ");
      if (at != std::string::npos) sum += std::stod(body.substr(at + 36));
    }
    return sum;
  };
  const double before = requests();
  std::this_thread::sleep_for(30s);
  const double per_member_s = (requests() - before) / 5 / 30;

  std::vector<double> per_camera;
  const double last = KillAndWait(cluster, 2, per_camera);
  return "| reassignment, 300 cameras on 5 members, one killed | " +
         std::to_string(per_camera.size()) + " cameras moved: p50 " +
         Fixed(Percentile(per_camera, 0.5)) + " s, p99 " + Fixed(Percentile(per_camera, 0.99)) +
         " s, last " + Fixed(last) + " s (start: all 300 settled in " + Fixed(settle_s) +
         " s) |\n| etcd load, steady state | " + Fixed(per_member_s, 2) +
         " requests per member per second |\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  int kills = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--out") out = argv[i + 1];
    if (std::string(argv[i]) == "--kills") kills = std::max(1, std::atoi(argv[i + 1]));
  }
  kit::test::enter_scratch_dir();
  std::ostringstream report;
  report << "| scenario | result |\n|---|---|\n";
  try {
    report << Failover(kills) << std::flush;
    report << Reassignment();
  } catch (const std::exception& e) {
    std::cerr << "cluster_bench: " << e.what() << "\n";
    kit::test::remove_scratch_dir();
    return 1;
  }
  kit::test::remove_scratch_dir();
  std::cout << report.str();
  if (!out.empty()) std::ofstream(out) << report.str();
  return 0;
}
