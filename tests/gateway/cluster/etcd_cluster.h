#pragma once
// A real etcd cluster for a test (Debian's etcd-server): `size` members,
// each on a fresh loopback address with its client port 2379 and peer port
// 2380, data in the test's scratch directory. Members can be killed and
// started again on their data, as a machine that fails and returns.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kit::test {

class EtcdCluster {
 public:
  explicit EtcdCluster(int size);
  // On these addresses (a private network's, say) instead of fresh
  // loopback ones.
  explicit EtcdCluster(std::vector<std::string> addresses);
  ~EtcdCluster();
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  static bool Available();  // etcd is installed

  // Starts every member and waits until the cluster answers writes.
  void Start();
  void Kill(int member);   // SIGKILL
  void Start(int member);  // again, on its data
  bool Healthy(int member) const;

  int size() const { return static_cast<int>(addresses_.size()); }
  const std::string& address(int member) const {
    return addresses_.at(static_cast<size_t>(member));
  }
  // "etcd://A:2379,B:2379,C:2379/PREFIX"
  std::string url(const std::string& prefix) const;

 private:
  std::vector<std::string> Argv(int member) const;

  std::string dir_;
  std::vector<std::string> addresses_;
  std::vector<std::unique_ptr<ChildProcess>> members_;
};

}  // namespace kit::test
