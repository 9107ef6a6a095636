/*
 * Runs gateway processes against one etcd and tells, by polling their HTTP APIs, whether the
 * cameras are shared out as expected. ClusterFile writes the camera list that Import loads under
 * the prefix, and the members that Start launches get the same cluster URL. Streaming asks each
 * running member what it streams, Settled compares the answers with the owner that the gateway's
 * own ChooseOwner picks, and the two waits repeat such a check every 100 ms until a deadline.
 * OverlapWatch looks from the devices' side instead, counting their stream connections on a thread
 * of its own.
 */
#include "gateway_cluster.h"

#include <signal.h>

#include "child_process.h"
#include "cluster/assignment.h"

namespace kit::test {
namespace {

using namespace std::chrono_literals;
using gateway::test::GatewayOptions;
using gateway::test::GatewayProcess;
using gateway::test::SimulatedCameras;
using Clock = std::chrono::steady_clock;

}  // namespace

GatewayCluster::GatewayCluster(EtcdCluster& etcd, std::string prefix, int lease_ttl,
                               std::string log_level)
    : etcd_(etcd),
      prefix_(std::move(prefix)),
      lease_ttl_(lease_ttl),
      log_level_(std::move(log_level)) {}

std::string GatewayCluster::ClusterFile(const SimulatedCameras& cameras,
                                        const std::string& extra) const {
  const std::string secret = gateway::test::WriteScratchFile("camera.secret", "admin\n");
  std::string yaml = "cameras:\n";
  for (int i = 0; i < cameras.count(); ++i)
    yaml += "  - name: " + cameras.name(i) + "\n    address: " + cameras.address(i) +
            "\n    password_file: " + secret + "\n";
  return gateway::test::WriteScratchFile("cluster.yaml", yaml + extra);
}

int GatewayCluster::Import(const std::string& file) const {
  ChildProcess import({VSGATE_PATH, "cluster", "import", file, "--cluster", etcd_.url(prefix_)});
  return import.Wait(20s);
}

// The process is handed to the caller and not kept in members_, so Streaming and Settled see only
// members launched through Start.
std::unique_ptr<GatewayProcess> GatewayCluster::Member(int index) const {
  GatewayOptions options;
  options.extra_sections = "cluster:\n  id: gw" + std::to_string(index) +
                           "\n  lease_ttl: " + std::to_string(lease_ttl_) + "\n";
  options.args = {"--cluster", etcd_.url(prefix_)};
  options.log_level = log_level_;
  // Runs last, so it can override anything set above. Settled expects the id "gw" plus the index,
  // so a tweak has to leave that id in extra_sections.
  if (tweak_) tweak_(index, options);
  return std::make_unique<GatewayProcess>(none_, options);
}

bool GatewayCluster::Start(int index, std::string& why) {
  // Members may start in any order: starting 2 first leaves slots 0 and 1 null, which Streaming
  // and Settled skip.
  if (members_.size() <= static_cast<size_t>(index))
    members_.resize(static_cast<size_t>(index) + 1);
  members_[static_cast<size_t>(index)] = Member(index);
  return members_[static_cast<size_t>(index)]->Start(why);
}

void GatewayCluster::Kill(int index) {
  auto& member = members_.at(static_cast<size_t>(index));
  // SIGKILL cannot be caught, so the member gets no chance to hand over its cameras or end its
  // lease.
  member->Signal(SIGKILL);
  member->WaitForExit(5s);
}

std::map<std::string, std::vector<int>> GatewayCluster::Streaming() const {
  std::map<std::string, std::vector<int>> where;
  for (size_t g = 0; g < members_.size(); ++g) {
    if (!members_[g] || !members_[g]->running()) continue;
    const auto reply = members_[g]->Get("/api/cameras");
    if (reply.status != 200) continue;
    const nlohmann::json list = reply.json();
    for (const auto& camera : list["cameras"])
      if (camera.value("state", "") == "streaming" && !camera.contains("member"))
        where[camera.value("name", "")].push_back(static_cast<int>(g));
  }
  return where;
}

bool GatewayCluster::Settled(const SimulatedCameras& cameras) const {
  std::vector<gateway::cluster::MemberInfo> live;
  for (size_t g = 0; g < members_.size(); ++g)
    if (members_[g] && members_[g]->running())
      live.push_back({"gw" + std::to_string(g), 1.0, "", ""});
  const auto where = Streaming();
  // The map holds only cameras that stream, so equal counts here and every name found below leave
  // no room for an extra camera.
  if (static_cast<int>(where.size()) != cameras.count()) return false;
  for (int i = 0; i < cameras.count(); ++i) {
    const auto at = where.find(cameras.name(i));
    if (at == where.end() || at->second.size() != 1 ||
        "gw" + std::to_string(at->second[0]) !=
            gateway::cluster::ChooseOwner({cameras.name(i), ""}, live))
      return false;
  }
  return true;
}

bool GatewayCluster::WaitForSettled(const SimulatedCameras& cameras,
                                    std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (Settled(cameras)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Wants exactly `count` distinct cameras; one streamed by two members is a single map entry and
// counts once.
bool GatewayCluster::WaitForAllServed(int count, std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (static_cast<int>(Streaming().size()) == count) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

OverlapWatch::OverlapWatch(SimulatedCameras& cameras) : cameras_(cameras) {
  thread_ = std::thread([this] {
    while (!stop_) {
      for (int i = 0; i < cameras_.count(); ++i) {
        const int clients = cameras_.server(i).stream_clients();
        // Only this thread writes most_, so comparing and then storing loses no update. On a tie
        // the camera that reached the number first stays in worst_.
        if (clients > most_) {
          most_ = clients;
          std::lock_guard lock(mutex_);
          worst_ = cameras_.name(i);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });
}

OverlapWatch::~OverlapWatch() {
  // Has to come before join(), or the loop would never end and the join would hang.
  stop_ = true;
  thread_.join();
}

std::string OverlapWatch::worst() const {
  std::lock_guard lock(mutex_);
  return worst_;
}

}  // namespace kit::test
