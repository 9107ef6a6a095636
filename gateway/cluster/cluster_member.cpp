/*
 * Keeps one member registered in etcd under a lease and decides, poll by poll, which cameras it
 * may serve. Join takes the lease and writes the member's key; Start then runs the thread, where
 * Run repeats Tick: fence or renew, read the whole prefix, compare it with ChooseOwner, claim, let
 * go and call the serve callback. Join comes before Start, and Leave ends the thread first,
 * because the lease and the held cameras are used without the mutex. The mutex covers what other
 * threads reach: the camera list, the members and owners last read, the counters and the stop
 * flag.
 */
#include "cluster/cluster_member.h"

#include <pthread.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/backoff.h"
#include "core/json_text.h"
#include "core/log.h"

namespace kit::gateway::cluster {
namespace {

constexpr const char* kLog = "cluster";

std::optional<MemberInfo> ParseMember(const std::string& text) {
  nlohmann::json json;
  std::string why;
  if (!ParseJsonText(text, json, why)) return std::nullopt;
  if (!json.is_object() || !json.contains("id") || !json["id"].is_string()) return std::nullopt;
  MemberInfo member;
  member.id = json["id"].get<std::string>();
  member.weight = json.value("weight", 1.0);
  member.http_url = json.value("http", "");
  member.rtsp_url = json.value("rtsp", "");
  return member;
}

std::string MemberJson(const MemberInfo& member) {
  return nlohmann::json{{"id", member.id},
                        {"weight", member.weight},
                        {"http", member.http_url},
                        {"rtsp", member.rtsp_url}}
      .dump();
}

}  // namespace

std::string ConfigKey(const std::string& prefix) { return prefix + "/config"; }
std::string MemberKey(const std::string& prefix, const std::string& id) {
  return prefix + "/members/" + id;
}
std::string OwnerKey(const std::string& prefix, const std::string& camera) {
  return prefix + "/owners/" + camera;
}

ClusterMember::ClusterMember(EtcdClient& etcd, MemberSettings settings, MemberCallbacks callbacks)
    : etcd_(etcd), settings_(std::move(settings)), callbacks_(std::move(callbacks)) {}

ClusterMember::~ClusterMember() { Leave(); }

ClusterMember::Clock::duration ClusterMember::margin() const {
  // Room to stop every camera (the hub stops them side by side within about
  // 1.5 s) before etcd may give them to another member.
  const auto share = std::chrono::duration_cast<Clock::duration>(settings_.lease_ttl) * 3 / 10;
  // For a TTL of 8 s the share is 2.4 s, within the limits of 2 and 3 s, so the fence falls 5.6 s
  // after the last successful renewal was sent.
  return std::clamp<Clock::duration>(share, std::chrono::seconds(2), std::chrono::seconds(3));
}

bool ClusterMember::Register() {
  const auto created = etcd_.Create(MemberKey(settings_.prefix, settings_.self.id),
                                    MemberJson(settings_.self), lease_);
  return created && *created > 0;
}

// Works in two steps, first a lease, then the member's key under it, and each round of the loop
// resumes at the step still undone. Both ways out with false revoke a lease that was taken and set
// lease_ back to 0, so a failed join does not keep one.
bool ClusterMember::Join(std::string& why, const std::function<bool()>& give_up) {
  Backoff backoff;
  std::optional<Clock::time_point> taken_since;
  auto pause = [&](Clock::duration length) {
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
      if (give_up()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  while (!give_up()) {
    if (lease_ == 0) {
      // Taken before the request, since etcd starts counting only once it has the request: the
      // deadline measured from here errs on the early side.
      const auto sent = Clock::now();
      const auto lease = etcd_.GrantLease(settings_.lease_ttl);
      if (!lease) {
        const auto delay = backoff.Next();
        LogWarning(kLog, "etcd does not answer (" + etcd_.last_error() + "); trying again in " +
                             std::to_string(delay.count() / 1000.0).substr(0, 4) + " s");
        if (!pause(delay)) break;
        continue;
      }
      lease_ = lease->id;
      deadline_ = sent + lease->ttl;
      // The division is in whole seconds: a third of 8 s is 2 s, which leaves time for retries
      // before the fence.
      next_renewal_ = sent + settings_.lease_ttl / 3;
    }
    const auto key = MemberKey(settings_.prefix, settings_.self.id);
    const auto created = etcd_.Create(key, MemberJson(settings_.self), lease_);
    if (!created) {
      if (!pause(backoff.Next())) break;
      continue;
    }
    if (*created > 0) {
      LogInfo(kLog, "joined as \"" + settings_.self.id + "\" (lease TTL " +
                        std::to_string(settings_.lease_ttl.count()) + " s)");
      return true;
    }
    // A run of this member killed a moment ago leaves its key until its
    // lease expires; a live member with the same id keeps renewing it.
    if (!taken_since) {
      taken_since = Clock::now();
      LogWarning(kLog, "member id \"" + settings_.self.id +
                           "\" is registered already; waiting for its lease to expire");
    }
    // With a TTL of 8 s this gives up after 10 s: the key of a dead run with the same TTL would be
    // gone by then, so something must be renewing it.
    if (Clock::now() - *taken_since > settings_.lease_ttl + std::chrono::seconds(2)) {
      etcd_.RevokeLease(lease_);
      lease_ = 0;
      why = "another member with id \"" + settings_.self.id + "\" is running (its key " + key +
            " stays renewed)";
      return false;
    }
    // Keep our own lease alive while waiting.
    if (Clock::now() >= next_renewal_) Renew();
    if (!pause(std::chrono::milliseconds(500))) break;
  }
  if (lease_ != 0) etcd_.RevokeLease(lease_);
  lease_ = 0;
  why = "stopped before joining the cluster";
  return false;
}

void ClusterMember::Start() {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "cluster/lease");
    Run();
  });
}

void ClusterMember::SetCameras(std::vector<CameraPlacement> cameras) {
  {
    std::lock_guard lock(mutex_);
    cameras_ = std::move(cameras);
  }
  wake_.notify_all();
}

// The order matters: the thread ends first, so nothing claims a camera again, then the cameras
// stop, and only then does the lease go, which lets others claim them. A second call finds no
// thread, no cameras and no lease left to give up.
void ClusterMember::Leave() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  Serve({});
  // The last Tick may have left a deadline that has passed or soon will, and the revoke below must
  // not be bound by it.
  etcd_.set_deadline(Clock::time_point::max());
  if (lease_ != 0) {
    // Revoking the lease deletes the member's key and every owner key at
    // once, so the others claim the cameras without waiting for the TTL.
    etcd_.RevokeLease(lease_);
    lease_ = 0;
    LogInfo(kLog, "left the cluster");
  }
}

void ClusterMember::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Unlocked for the poll, since Tick takes the mutex itself and calls out to etcd and the
    // callbacks.
    lock.unlock();
    Tick();
    lock.lock();
    // Wake at the next poll, or earlier for a renewal or the fence.
    auto until = Clock::now() + settings_.poll;
    if (lease_ != 0) until = std::min({until, next_renewal_, deadline_ - margin()});
    wake_.wait_until(lock, until, [&] { return stopping_; });
  }
}

// Skips the callback when the set is unchanged. Otherwise it returns only after the callback has,
// so callers can count on dropped cameras being stopped before they give up a key or the lease.
void ClusterMember::Serve(std::set<std::string> cameras) {
  if (cameras == serving_) return;
  if (callbacks_.serve) callbacks_.serve(cameras);
  serving_ = std::move(cameras);
  std::lock_guard lock(mutex_);
  counts_.owned = serving_.size();
}

// Gives up the lease on this side only: the cameras stop first, then the held keys are forgotten,
// and lost_lease_ keeps the old id so that Tick can revoke it. With lease_ at 0, Tick takes its
// rejoin branch.
void ClusterMember::Fence(const std::string& why) {
  LogError(kLog, "stopping every camera: " + why);
  Serve({});
  held_.clear();
  letting_go_.clear();
  lost_lease_ = lease_;
  lease_ = 0;
  std::lock_guard lock(mutex_);
  counts_.fenced++;
  counts_.lease_held = false;
}

bool ClusterMember::Renew() {
  const auto sent = Clock::now();
  const auto renewed = etcd_.KeepAlive(lease_);
  // No answer is not yet a loss: the lease runs on until deadline_, so the next try comes in 500
  // ms and the verdict is left to the fence in Tick.
  if (!renewed) {
    next_renewal_ = sent + std::chrono::milliseconds(500);
    std::lock_guard lock(mutex_);
    counts_.etcd_failures++;
    return false;
  }
  if (renewed->ttl.count() <= 0) {
    Fence("etcd let the lease expire");
    return false;
  }
  deadline_ = sent + renewed->ttl;
  next_renewal_ = sent + settings_.lease_ttl / 3;
  etcd_.set_deadline(deadline_ - margin());
  return true;
}

// One poll. A renewal or read that etcd does not answer ends it early with the served set
// unchanged, so a short outage stops nothing until the fence is due.
void ClusterMember::Tick() {
  // No etcd call may hold the thread past the fence.
  etcd_.set_deadline(lease_ != 0 ? deadline_ - margin() : Clock::time_point::max());
  if (lease_ != 0 && Clock::now() >= deadline_ - margin())
    Fence("the lease could not be renewed before its deadline (" + etcd_.last_error() + ")");
  if (lease_ == 0) {
    // Back after a fence: drop the old lease if etcd still has it, then
    // join again with a new one.
    if (lost_lease_ != 0 && etcd_.RevokeLease(lost_lease_)) lost_lease_ = 0;
    const auto sent = Clock::now();
    const auto lease = etcd_.GrantLease(settings_.lease_ttl);
    if (!lease) return;
    lease_ = lease->id;
    deadline_ = sent + lease->ttl;
    next_renewal_ = sent + settings_.lease_ttl / 3;
    etcd_.set_deadline(deadline_ - margin());
    if (!Register()) {
      // Our old key is still there under the lost lease: wait for it.
      etcd_.RevokeLease(lease_);
      lease_ = 0;
      return;
    }
    lost_lease_ = 0;
    LogInfo(kLog, "joined again as \"" + settings_.self.id + "\"");
  }
  if (Clock::now() >= next_renewal_ && !Renew()) return;

  const auto range = etcd_.RangePrefix(settings_.prefix + "/");
  if (!range) {
    std::lock_guard lock(mutex_);
    counts_.etcd_failures++;
    return;
  }
  std::map<std::string, MemberInfo> members;
  std::map<std::string, OwnerEntry> owners;
  std::optional<std::pair<std::string, std::int64_t>> config;
  const std::string members_prefix = settings_.prefix + "/members/";
  const std::string owners_prefix = settings_.prefix + "/owners/";
  for (const auto& kv : range->kvs) {
    if (kv.key == ConfigKey(settings_.prefix)) {
      config.emplace(kv.value, kv.mod_revision);
    } else if (kv.key.rfind(members_prefix, 0) == 0) {
      if (auto member = ParseMember(kv.value)) members[member->id] = *member;
    } else if (kv.key.rfind(owners_prefix, 0) == 0) {
      owners[kv.key.substr(owners_prefix.size())] = {kv.value, kv.create_revision, kv.lease};
    }
  }
  // config_revision_ starts at 0, so the first configuration read is passed on too; after that
  // only a changed revision is.
  if (config && config->second != config_revision_) {
    config_revision_ = config->second;
    if (callbacks_.config) callbacks_.config(config->first, config->second);
  }

  std::vector<CameraPlacement> cameras;
  {
    std::lock_guard lock(mutex_);
    members_ = members;
    owners_ = owners;
    cameras = cameras_;
    counts_.members = members.size();
    counts_.lease_held = true;
    counts_.etcd_requests = etcd_.requests();
  }
  std::vector<MemberInfo> live;
  for (const auto& [id, member] : members) live.push_back(member);

  // Cameras this member holds but should let go: stopped in one poll, their
  // key deleted in a later one, once the device has surely seen the old
  // connection close, so that the next owner never meets it.
  const auto now = Clock::now();
  // Becomes the set to serve: a camera gets in only when its owner key is held under the current
  // lease.
  std::set<std::string> keep;
  std::set<std::string> configured;
  int stopping_now = 0;
  auto let_go = [&](const std::string& camera) {
    // The first time stamp stands, so the grace period does not start again at each poll.
    if (letting_go_.count(camera)) return;
    letting_go_[camera] = now;
    ++stopping_now;
  };
  for (const auto& camera : cameras) {
    configured.insert(camera.name);
    const std::string desired = ChooseOwner(camera, live);
    const auto owner = owners.find(camera.name);
    if (owner == owners.end()) {
      letting_go_.erase(camera.name);
      if (desired != settings_.self.id) continue;
      const auto created =
          etcd_.Create(OwnerKey(settings_.prefix, camera.name), settings_.self.id, lease_);
      // Above 0 is the new key's revision; 0 means the key exists already, and no answer counts as
      // not claimed.
      if (created && *created > 0) {
        held_[camera.name] = *created;
        keep.insert(camera.name);
        std::lock_guard lock(mutex_);
        counts_.claimed++;
      }
      continue;
    }
    if (owner->second.member != settings_.self.id || owner->second.lease != lease_) {
      held_.erase(camera.name);  // someone else's, or left from a lost lease
      letting_go_.erase(camera.name);
      continue;
    }
    held_[camera.name] = owner->second.create_revision;
    // When no live member is eligible, desired is empty and the camera stays here.
    const bool elsewhere = !desired.empty() && desired != settings_.self.id;
    if (!elsewhere) {
      letting_go_.erase(camera.name);  // wanted here again
      keep.insert(camera.name);
    } else if (letting_go_.count(camera.name) || stopping_now < settings_.releases_per_poll) {
      // Cameras already stopping do not use up the limit, so with 2 per poll, five cameras begin
      // to leave over three polls: 2, 2 and 1.
      let_go(camera.name);
    } else {
      keep.insert(camera.name);  // its turn comes at a later poll
    }
  }
  // Cameras gone from the configuration are let go all at once, outside the limit.
  for (const auto& [camera, revision] : held_)
    if (!configured.count(camera)) let_go(camera);

  Serve(keep);
  for (auto it = letting_go_.begin(); it != letting_go_.end();) {
    const auto held = held_.find(it->first);
    if (held == held_.end()) {
      it = letting_go_.erase(it);
      continue;
    }
    // now was read before Serve stopped the cameras, so one let go in this poll has waited 0 ms
    // and keeps its key. With a grace of 900 ms and polls 1000 ms apart, the key can go at the
    // next poll, provided quiet agrees.
    if (now - it->second < settings_.release_grace ||
        (callbacks_.quiet && !callbacks_.quiet(it->first))) {
      ++it;
      continue;
    }
    etcd_.DeleteIfCreatedAt(OwnerKey(settings_.prefix, it->first), held->second);
    LogInfo(kLog, "handed \"" + it->first + "\" back to the cluster");
    held_.erase(held);
    it = letting_go_.erase(it);
    std::lock_guard lock(mutex_);
    counts_.released++;
  }
}

// Answers from the last poll without asking etcd. Nullopt also covers a camera nobody owns and an
// owner that is no longer registered.
std::optional<MemberInfo> ClusterMember::RemoteOwner(const std::string& camera) const {
  std::lock_guard lock(mutex_);
  const auto owner = owners_.find(camera);
  if (owner == owners_.end() || owner->second.member == settings_.self.id) return std::nullopt;
  const auto member = members_.find(owner->second.member);
  if (member == members_.end()) return std::nullopt;
  return member->second;
}

std::vector<MemberInfo> ClusterMember::Members() const {
  std::lock_guard lock(mutex_);
  std::vector<MemberInfo> all;
  for (const auto& [id, member] : members_) all.push_back(member);
  return all;
}

MemberCounters ClusterMember::counters() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace kit::gateway::cluster
