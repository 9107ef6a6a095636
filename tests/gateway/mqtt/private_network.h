#pragma once
// Separate hosts on one machine, none of them in the machine's own network:
// a hub namespace holding a bridge with the addresses of the broker and the
// simulated cameras, and one namespace per further host, cabled to the
// bridge, each with one address; no route leads anywhere else. The test's
// process moves onto the hub while the network exists (its own threads,
// the servers they start and the programs it runs are there), and back when
// it goes. Needs root (ip netns, setns); Available() says whether this
// machine allows it. Addresses come from 198.18.0.0/15, the range set aside
// for network tests, one /24 per network; names end in the process id.
#include <string>
#include <vector>

namespace kit::test {

class PrivateNetwork {
 public:
  // `hosts` namespaces; `bridge_addresses` addresses on the hub's bridge.
  PrivateNetwork(int hosts, int bridge_addresses);
  ~PrivateNetwork();  // back to the first namespace; removes the others
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  static bool Available();

  const std::string& bridge_address(int i) const {
    return bridge_addresses_.at(static_cast<size_t>(i));
  }
  const std::string& host_address(int i) const {
    return host_addresses_.at(static_cast<size_t>(i));
  }
  const std::string& host_namespace(int i) const { return namespaces_.at(static_cast<size_t>(i)); }
  const std::string& hub_namespace() const { return hub_; }
  // Takes a host off the network or puts it back, as a pulled cable would.
  void SetHostLink(int i, bool up);

 private:
  void Teardown();

  std::string tag_;
  std::string hub_;
  std::string bridge_;
  int home_ = -1;  // the namespace the process came from
  std::vector<std::string> namespaces_;
  std::vector<std::string> host_links_;  // the hub's end of each host's cable
  std::vector<std::string> bridge_addresses_;
  std::vector<std::string> host_addresses_;
};

}  // namespace kit::test
