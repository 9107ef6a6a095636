#pragma once
// One gateway's membership of a cluster kept in etcd, and its share of the
// cameras. Under PREFIX:
//
//   PREFIX/config           the cluster's configuration (YAML text)
//   PREFIX/members/ID       {"id", "weight", "http", "rtsp"}, under the member's lease
//   PREFIX/owners/CAMERA    the id of the member serving the camera, under its lease
//
// A member serves a camera only while it holds the camera's owner key, which
// it creates with a compare-and-swap (the key must not exist) under its own
// lease: two members never hold it at once. The lease is renewed at a third
// of its TTL; a member that could not renew it stops serving everything at
// its own deadline (the last renewal's send time plus the TTL) minus a
// margin, by its own monotonic clock, before etcd can expire the lease and
// hand the cameras to the others. Ownership follows ChooseOwner over the
// live members; cameras that should move to another member are let go at a
// bounded rate (stopped first, the key deleted a poll later), and the other
// member claims them once their key is gone.
//
// The member's thread (named "cluster/lease") calls the callbacks; they
// must not call back into the member.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/assignment.h"
#include "cluster/etcd_client.h"

namespace kit::gateway::cluster {

struct MemberSettings {
  MemberInfo self;
  std::string prefix = "/vsgate";
  std::chrono::seconds lease_ttl{8};
  std::chrono::milliseconds poll{1000};  // how often the cluster's state is read
  int releases_per_poll = 2;             // cameras handed back per poll, at most
  // How long a camera handed back stays stopped before its key goes: the
  // device notices the closed connection before the next owner connects.
  std::chrono::milliseconds release_grace{900};
};

struct MemberCallbacks {
  // The cameras this member serves now (the whole set each time it changes).
  // Stopping must be done when it returns: fencing relies on it.
  std::function<void(const std::set<std::string>& cameras)> serve;
  // Whether nothing of a camera runs here any more (its device connection
  // closed): a camera handed back keeps its key until then.
  std::function<bool(const std::string& camera)> quiet;
  // A new configuration text in etcd (first one included).
  std::function<void(const std::string& text, std::int64_t revision)> config;
};

struct MemberCounters {
  bool lease_held = false;
  std::size_t members = 0;
  std::size_t owned = 0;
  std::uint64_t etcd_requests = 0;
  std::uint64_t etcd_failures = 0;
  std::uint64_t fenced = 0;    // times the member stopped everything at its deadline
  std::uint64_t claimed = 0;   // cameras claimed
  std::uint64_t released = 0;  // cameras handed back
};

// PREFIX/... keys.
std::string ConfigKey(const std::string& prefix);
std::string MemberKey(const std::string& prefix, const std::string& id);
std::string OwnerKey(const std::string& prefix, const std::string& camera);

class ClusterMember {
 public:
  ClusterMember(EtcdClient& etcd, MemberSettings settings, MemberCallbacks callbacks);
  ~ClusterMember();  // Leave()s if still a member
  ClusterMember(const ClusterMember&) = delete;
  ClusterMember& operator=(const ClusterMember&) = delete;

  // Takes a lease and registers the member. Blocks, retrying with back-off
  // while etcd does not answer, until `give_up()` says so. False with `why`
  // when another live member holds the same id (after waiting one TTL for a
  // key left by a crashed run of this member to expire) or on give-up.
  bool Join(std::string& why, const std::function<bool()>& give_up);
  // Starts the member's thread.
  void Start();
  // The cameras of the configuration, with their pins.
  void SetCameras(std::vector<CameraPlacement> cameras);
  // Stops serving, hands every camera back and revokes the lease.
  void Leave();

  // The member serving `camera` when it is another live member.
  std::optional<MemberInfo> RemoteOwner(const std::string& camera) const;
  std::vector<MemberInfo> Members() const;
  MemberCounters counters() const;
  const MemberSettings& settings() const { return settings_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct OwnerEntry {
    std::string member;
    std::int64_t create_revision = 0;
    std::int64_t lease = 0;
  };

  void Run();
  void Tick();
  bool Renew();
  void Fence(const std::string& why);
  bool Register();
  void Serve(std::set<std::string> cameras);
  Clock::duration margin() const;

  EtcdClient& etcd_;
  const MemberSettings settings_;
  MemberCallbacks callbacks_;

  mutable std::mutex mutex_;  // guards everything below but the thread
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<CameraPlacement> cameras_;
  std::map<std::string, MemberInfo> members_;
  std::map<std::string, OwnerEntry> owners_;
  std::set<std::string> serving_;
  std::map<std::string, std::int64_t> held_;  // camera -> create revision of our owner key
  std::map<std::string, Clock::time_point> letting_go_;  // stopped, key still held: since when
  std::int64_t lease_ = 0;
  std::int64_t lost_lease_ = 0;  // the lease given up at a fence, revoked once etcd answers
  Clock::time_point deadline_{};
  Clock::time_point next_renewal_{};
  std::int64_t config_revision_ = 0;
  MemberCounters counts_;
  std::string last_warning_;

  std::thread thread_;
};

}  // namespace kit::gateway::cluster
