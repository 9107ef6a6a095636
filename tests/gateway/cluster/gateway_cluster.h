#pragma once
// vsgate processes as members of one cluster in a real etcd (EtcdCluster),
// for the cluster's tests and benchmarks: the cluster's file written and
// imported, members started as gw0, gw1, ... on loopback addresses of their
// own, and the members' APIs read to tell who streams which camera.
//
//   EtcdCluster etcd(3);  etcd.Start();
//   SimulatedCameras cameras(12);
//   GatewayCluster cluster(etcd, "site", 5);
//   cluster.Import(cluster.ClusterFile(cameras));
//   cluster.Start(0, why);  cluster.Start(1, why);
//   cluster.WaitForSettled(cameras, 60s);
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "etcd_cluster.h"
#include "gateway_fixture.h"

namespace kit::test {

class GatewayCluster {
 public:
  GatewayCluster(EtcdCluster& etcd, std::string prefix, int lease_ttl,
                 std::string log_level = "info");

  // Adjusts each member's options before it starts (its address, the
  // network namespace it runs in).
  void SetMemberOptions(std::function<void(int, gateway::test::GatewayOptions&)> tweak) {
    tweak_ = std::move(tweak);
  }

  // The cluster's file for `cameras`, their password in a file of its own.
  std::string ClusterFile(const gateway::test::SimulatedCameras& cameras,
                          const std::string& extra = {}) const;
  // vsgate cluster import FILE: its exit status.
  int Import(const std::string& file) const;

  // A member process gwINDEX (not started), and the members kept here.
  std::unique_ptr<gateway::test::GatewayProcess> Member(int index) const;
  bool Start(int index, std::string& why);
  void Kill(int index);  // SIGKILL, waited for
  gateway::test::GatewayProcess& member(int index) {
    return *members_.at(static_cast<size_t>(index));
  }
  const std::vector<std::unique_ptr<gateway::test::GatewayProcess>>& members() const {
    return members_;
  }

  // Camera name -> indexes of the members whose API says it streams (the
  // cameras each lists of its own, not those it names for the others).
  std::map<std::string, std::vector<int>> Streaming() const;
  // Every camera streamed by exactly one member, the one the assignment
  // rule picks among the members running.
  bool Settled(const gateway::test::SimulatedCameras& cameras) const;
  bool WaitForSettled(const gateway::test::SimulatedCameras& cameras,
                      std::chrono::milliseconds timeout) const;
  // `count` cameras streaming, wherever.
  bool WaitForAllServed(int count, std::chrono::milliseconds timeout) const;

 private:
  EtcdCluster& etcd_;
  std::string prefix_;
  int lease_ttl_;
  std::string log_level_;
  gateway::test::SimulatedCameras none_{0};
  std::function<void(int, gateway::test::GatewayOptions&)> tweak_;
  std::vector<std::unique_ptr<gateway::test::GatewayProcess>> members_;
};

// Every camera's stream connections, read every 20 ms: the most any device
// saw at once (more than 1: two gateways served it together).
class OverlapWatch {
 public:
  explicit OverlapWatch(gateway::test::SimulatedCameras& cameras);
  ~OverlapWatch();
  int most() const { return most_; }
  std::string worst() const;

 private:
  gateway::test::SimulatedCameras& cameras_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  mutable std::mutex mutex_;  // guards worst_
  std::string worst_;
  std::thread thread_;
};

}  // namespace kit::test
