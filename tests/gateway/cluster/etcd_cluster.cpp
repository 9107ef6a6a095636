/*
 * Runs an etcd cluster as child processes, one address per member on the same two ports. The
 * constructor settles the addresses and the data folder, from which Argv derives each command
 * line, so a member restarted after Kill finds its old data and peers. Start without an argument
 * launches all members and returns once the cluster accepts a write; Start with an index does not
 * wait.
 */
#include "etcd_cluster.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "loopback.h"
#include "scratch_dir.h"

namespace kit::test {
namespace {

using namespace std::chrono_literals;

// The ports are fixed, so members can only coexist on different addresses.
std::string Peer(const std::string& address) { return "http://" + address + ":2380"; }
std::string Client(const std::string& address) { return "http://" + address + ":2379"; }

}  // namespace

bool EtcdCluster::Available() { return access("/usr/bin/etcd", X_OK) == 0; }

EtcdCluster::EtcdCluster(int size)
    : EtcdCluster([size] {
        std::vector<std::string> addresses;
        for (int i = 0; i < size; ++i) addresses.push_back(unique_loopback_address());
        return addresses;
      }()) {}

EtcdCluster::EtcdCluster(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {
  // One folder per cluster: a member started on another cluster's data
  // would wait for peers that are gone.
  dir_ = scratch_dir() + "/etcd-" + addresses_.front();
  // A null entry means the member is not running.
  members_.resize(addresses_.size());
}

EtcdCluster::~EtcdCluster() {
  for (auto& member : members_)
    if (member) member->Kill();
}

std::vector<std::string> EtcdCluster::Argv(int member) const {
  std::string initial;
  for (int i = 0; i < size(); ++i)
    initial += (i ? "," : "") + std::string("m") + std::to_string(i) + "=" + Peer(address(i));
  const std::string& a = address(member);
  return {"etcd", "--name", "m" + std::to_string(member), "--data-dir",
          dir_ + "/m" + std::to_string(member), "--listen-client-urls", Client(a),
          "--advertise-client-urls", Client(a), "--listen-peer-urls", Peer(a),
          "--initial-advertise-peer-urls", Peer(a), "--initial-cluster", initial,
          "--initial-cluster-token", "vsgate-test", "--initial-cluster-state", "new",
          // Quick elections keep the tests short; the ratio is etcd's own.
          "--heartbeat-interval", "50", "--election-timeout", "500", "--log-level", "error"};
}

void EtcdCluster::Start() {
  // All are launched before any waiting, because one member of several cannot form a quorum alone.
  for (int i = 0; i < size(); ++i) Start(i);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    httplib::Client client(address(0), 2379);
    client.set_connection_timeout(1s);
    // A write succeeds only with an elected leader and a quorum, so it proves more than an open
    // port. The JSON API takes keys and values in Base64.
    auto result =
        client.Post("/v3/kv/put", R"({"key":"cmVhZHk=","value":"MQ=="})", "application/json");
    if (result && result->status == 200) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("the etcd cluster did not come up within 30 s");
}

// The new process starts before the old entry is released, so a running member must be killed
// first or both would contend for its ports and data.
void EtcdCluster::Start(int member) {
  members_.at(static_cast<size_t>(member)) = std::make_unique<ChildProcess>(Argv(member));
}

// Does nothing for a member already down.
void EtcdCluster::Kill(int member) {
  auto& process = members_.at(static_cast<size_t>(member));
  if (process) process->Kill();
  process.reset();
}

bool EtcdCluster::Healthy(int member) const {
  httplib::Client client(address(member), 2379);
  client.set_connection_timeout(1s);
  auto result = client.Get("/health");
  return result && result->status == 200 && result->body.find("true") != std::string::npos;
}

// The prefix is given without a leading slash: "site" ends the URL as "/site".
std::string EtcdCluster::url(const std::string& prefix) const {
  std::string text = "etcd://";
  for (int i = 0; i < size(); ++i) text += (i ? "," : "") + address(i) + ":2379";
  return text + "/" + prefix;
}

}  // namespace kit::test
