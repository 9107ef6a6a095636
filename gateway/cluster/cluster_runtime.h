#pragma once
// A gateway run as a member of a cluster: joins it, reads the cluster's
// configuration from etcd, feeds the hub only the cameras this member owns,
// redirects requests for the others' cameras to their owner, and reports on
// /metrics. main() uses it in place of the plain file when --cluster (or a
// `cluster:` section) is given.
//
//   ClusterRuntime cluster(settings, hub, http);
//   cluster.Join(why, give_up);                  // blocks until a member
//   cluster.WaitForConfig(give_up);              // the first configuration
//   cluster.Merge(member_root, config, why);     // cluster + member sections
//   cluster.Apply(config.cameras);               // what the hub may run
//   cluster.Start();                             // ownership follows the lease
//   ...
//   cluster.Leave();
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/camera_hub.h"
#include "camera/camera_locator.h"
#include "cluster/cluster_member.h"
#include "cluster/cluster_settings.h"
#include "cluster/etcd_client.h"
#include "http/http_server.h"

namespace kit::gateway::cluster {

class ClusterRuntime : public CameraLocator {
 public:
  ClusterRuntime(ClusterSettings settings, CameraHub& hub, HttpServer& http);
  ~ClusterRuntime() override;

  bool Join(std::string& why, const std::function<bool()>& give_up);
  // Waits (logging once) until etcd holds a configuration; false on give-up.
  bool WaitForConfig(const std::function<bool()>& give_up);
  // The latest configuration text from etcd and its revision.
  std::pair<std::string, std::int64_t> LatestConfig() const;
  // Records that the latest text was refused (true) or taken (false).
  void MarkConfig(std::int64_t revision, bool refused);
  // Called on the member's thread when etcd holds a new configuration.
  void OnNewConfig(std::function<void()> notify) { notify_ = std::move(notify); }

  // The cameras of the running configuration; the hub runs those owned.
  void Apply(const std::vector<CameraConfig>& cameras);
  void Start();
  void Leave();

  const ClusterSettings& settings() const { return settings_; }
  std::optional<RemoteCamera> Locate(const std::string& camera) const override;
  std::vector<RemoteMember> Others() const override;
  std::string members_ca() const override { return settings_.members_ca; }

 private:
  void Serve(const std::set<std::string>& owned);
  void ApplyLocked();
  std::optional<std::string> RedirectFor(const httplib::Request& request) const;

  ClusterSettings settings_;
  CameraHub& hub_;
  EtcdClient etcd_;
  ClusterMember member_;

  mutable std::mutex mutex_;  // guards the configuration's cameras, the owned set, the texts
  std::vector<CameraConfig> configured_;
  std::set<std::string> owned_;
  std::string latest_text_;
  std::int64_t latest_revision_ = 0;
  std::int64_t running_revision_ = 0;
  bool refused_ = false;
  std::mutex apply_mutex_;  // one hub.Apply at a time, in the order decided
  std::function<void()> notify_;
};

}  // namespace kit::gateway::cluster
