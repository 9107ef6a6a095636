/*
 * Builds a small network by running the ip command once per step, and removes it the same way. The
 * constructor makes the bridge first, then a namespace and a cable for each host, and keeps the
 * names that SetHostLink and the destructor need later. Building goes through MustIp, which throws
 * at the first failed step; removal goes through Ip and ignores the result, so that one failure
 * does not keep the rest in place.
 */
#include "private_network.h"

#include <unistd.h>

#include <random>
#include <stdexcept>

#include "child_process.h"

namespace kit::test {
namespace {

using namespace std::chrono_literals;

bool Ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  ChildProcess ip(std::move(args));
  return ip.Wait(10s) == 0;
}

void MustIp(const std::vector<std::string>& args) {
  if (!Ip(args)) {
    std::string text = "ip";
    for (const auto& a : args) text += " " + a;
    throw std::runtime_error("failed: " + text);
  }
}

}  // namespace

// Root alone may not be enough, in a container for example, so a namespace is really created and
// deleted. The process id keeps probes of parallel tests apart.
bool PrivateNetwork::Available() {
  if (geteuid() != 0) return false;
  const std::string probe = "vsprobe" + std::to_string(getpid());
  if (!Ip({"netns", "add", probe})) return false;
  Ip({"netns", "del", probe});
  return true;
}

PrivateNetwork::PrivateNetwork(int hosts, int bridge_addresses) {
  // 198.18.N.0/24 inside 198.18.0.0/15: N picked at random per network.
  std::random_device random;
  const int net = static_cast<int>(random() % 250) + 1;
  const std::string prefix = "198.18." + std::to_string(net) + ".";
  // Checked before anything is created. The highest address ends in hosts + bridge_addresses, so
  // it stays below .255, the broadcast address.
  if (hosts + bridge_addresses > 250) throw std::invalid_argument("too many addresses for one /24");
  // Kept short because Linux allows 15 characters in an interface name: "vsbr99999n250" has 13.
  tag_ = std::to_string(getpid() % 100000) + "n" + std::to_string(net);
  bridge_ = "vsbr" + tag_;
  MustIp({"link", "add", bridge_, "type", "bridge"});
  MustIp({"link", "set", bridge_, "up"});
  for (int i = 0; i < bridge_addresses; ++i) {
    bridge_addresses_.push_back(prefix + std::to_string(i + 1));
    MustIp({"addr", "add", bridge_addresses_.back() + "/24", "dev", bridge_});
  }
  for (int h = 0; h < hosts; ++h) {
    const std::string ns = "vsh" + tag_ + "x" + std::to_string(h);
    const std::string link = "vse" + tag_ + "x" + std::to_string(h);
    MustIp({"netns", "add", ns});
    namespaces_.push_back(ns);
    MustIp({"link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", ns});
    host_links_.push_back(link);
    MustIp({"link", "set", link, "master", bridge_, "up"});
    // Hosts are numbered after the bridge: with 3 bridge addresses host 0 gets .4.
    host_addresses_.push_back(prefix + std::to_string(bridge_addresses + h + 1));
    MustIp({"-n", ns, "addr", "add", host_addresses_.back() + "/24", "dev", "eth0"});
    MustIp({"-n", ns, "link", "set", "eth0", "up"});
    MustIp({"-n", ns, "link", "set", "lo", "up"});
  }
}

PrivateNetwork::~PrivateNetwork() {
  for (const auto& ns : namespaces_) Ip({"netns", "del", ns});  // takes its end of the cable along
  // A link that went with its namespace makes this fail, which does no harm.
  for (const auto& link : host_links_) Ip({"link", "del", link});
  Ip({"link", "del", bridge_});
}

void PrivateNetwork::SetHostLink(int i, bool up) {
  MustIp({"link", "set", host_links_.at(static_cast<size_t>(i)), up ? "up" : "down"});
}

}  // namespace kit::test
