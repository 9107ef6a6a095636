/*
 * Builds a small network out of Linux namespaces with the ip tool: a hub namespace holds a bridge
 * with several addresses, and each host gets a namespace of its own, cabled to that bridge. The
 * constructor ends by moving the calling thread into the hub, so sockets, threads and child
 * processes it creates afterwards belong there. Teardown moves the thread back and deletes the
 * namespaces, both on destruction and when construction fails halfway.
 */
#include "private_network.h"

#include <fcntl.h>
#include <sched.h>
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

// Being root is not enough where namespaces are forbidden, as in many containers, so one is really
// created and removed. The process id in its name keeps parallel test runs apart.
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
  if (hosts + bridge_addresses > 250) throw std::invalid_argument("too many addresses for one /24");
  // Linux allows 15 characters for an interface name, hence the shortened process id:
  // "vse34567n250x9" has 14.
  tag_ = std::to_string(getpid() % 100000) + "n" + std::to_string(net);
  hub_ = "vshub" + tag_;
  bridge_ = "vsbr" + tag_;
  try {
    MustIp({"netns", "add", hub_});
    MustIp({"-n", hub_, "link", "set", "lo", "up"});
    MustIp({"-n", hub_, "link", "add", bridge_, "type", "bridge"});
    MustIp({"-n", hub_, "link", "set", bridge_, "up"});
    for (int i = 0; i < bridge_addresses; ++i) {
      bridge_addresses_.push_back(prefix + std::to_string(i + 1));
      MustIp({"-n", hub_, "addr", "add", bridge_addresses_.back() + "/24", "dev", bridge_});
    }
    for (int h = 0; h < hosts; ++h) {
      const std::string ns = "vsh" + tag_ + "x" + std::to_string(h);
      const std::string link = "vse" + tag_ + "x" + std::to_string(h);
      MustIp({"netns", "add", ns});
      // Recorded only once it exists, so Teardown deletes just what was made.
      namespaces_.push_back(ns);
      MustIp(
          {"-n", hub_, "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", ns});
      host_links_.push_back(link);
      MustIp({"-n", hub_, "link", "set", link, "master", bridge_, "up"});
      // Hosts follow on from the bridge's addresses: with 61 of those, host 0 gets .62.
      host_addresses_.push_back(prefix + std::to_string(bridge_addresses + h + 1));
      MustIp({"-n", ns, "addr", "add", host_addresses_.back() + "/24", "dev", "eth0"});
      MustIp({"-n", ns, "link", "set", "eth0", "up"});
      MustIp({"-n", ns, "link", "set", "lo", "up"});
    }
    // The way back must be opened before setns, while this still names the original namespace.
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int hub = ::open(("/run/netns/" + hub_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home_ >= 0 && hub >= 0 && setns(hub, CLONE_NEWNET) == 0;
    if (hub >= 0) ::close(hub);
    if (!entered) throw std::runtime_error("cannot enter the namespace " + hub_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    Teardown();
    throw;
  }
}

PrivateNetwork::~PrivateNetwork() { Teardown(); }

void PrivateNetwork::Teardown() {
  if (home_ >= 0) {
    setns(home_, CLONE_NEWNET);
    ::close(home_);
    home_ = -1;
  }
  // Each namespace takes its devices along: the hosts' cables and the bridge.
  for (const auto& ns : namespaces_) Ip({"netns", "del", ns});
  // Uses Ip rather than MustIp: a failed delete must not throw out of the destructor or stop the
  // rest of the cleanup.
  Ip({"netns", "del", hub_});
}

// Only the hub's end of the cable is switched, so the host's processes keep running with their
// connections open, as with a pulled plug. An index out of range throws.
void PrivateNetwork::SetHostLink(int i, bool up) {
  MustIp({"-n", hub_, "link", "set", host_links_.at(static_cast<size_t>(i)), up ? "up" : "down"});
}

}  // namespace kit::test
