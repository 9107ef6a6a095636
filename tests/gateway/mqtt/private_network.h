#pragma once
// Separate hosts on one machine: network namespaces joined by a bridge of
// their own, with no route anywhere else. The bridge side (the test's own
// namespace) holds the addresses of the broker and the simulated cameras;
// each namespace is one more host with one address. Needs root (ip netns);
// Available() says whether this machine allows it. Addresses come from
// 198.18.0.0/15, the range set aside for network tests, one /24 per
// network so that test processes do not meet.
#include <string>
#include <vector>

namespace kit::test {

class PrivateNetwork {
 public:
  // `hosts` namespaces; `bridge_addresses` addresses on the bridge side.
  PrivateNetwork(int hosts, int bridge_addresses);
  ~PrivateNetwork();  // removes the namespaces and the bridge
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
  // Takes a host off the network or puts it back, as a pulled cable would.
  void SetHostLink(int i, bool up);

 private:
  std::string tag_;
  std::string bridge_;
  std::vector<std::string> namespaces_;
  std::vector<std::string> host_links_;  // the bridge-side end of each host's cable
  std::vector<std::string> bridge_addresses_;
  std::vector<std::string> host_addresses_;
};

}  // namespace kit::test
