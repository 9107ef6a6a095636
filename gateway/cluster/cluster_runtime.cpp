/*
 * Ties the cluster member to the rest of the gateway: it gives the member the configured cameras,
 * runs on the hub only those the member owns, and redirects requests for the others to their
 * owner. Two inputs meet in ApplyLocked: the configuration from Apply and the owned set from
 * Serve, which the member calls back with. New configuration text from etcd is stored for
 * LatestConfig and announced through notify_, and MarkConfig records for the metrics whether it
 * was accepted.
 */
#include "cluster/cluster_runtime.h"

#include <string_view>
#include <thread>

#include "core/log.h"

namespace kit::gateway::cluster {
namespace {

constexpr const char* kLog = "cluster";

MemberSettings MemberSettingsOf(const ClusterSettings& settings) {
  MemberSettings member;
  member.self = settings.self;
  member.prefix = settings.etcd.prefix;
  member.lease_ttl = settings.lease_ttl;
  return member;
}

}  // namespace

ClusterRuntime::ClusterRuntime(ClusterSettings settings, CameraHub& hub, HttpServer& http)
    : settings_(std::move(settings)),
      hub_(hub),
      etcd_(settings_.etcd.endpoints),
      member_(etcd_, MemberSettingsOf(settings_),
              {[this](const std::set<std::string>& owned) { Serve(owned); },
               [this](const std::string& camera) { return hub_.Quiet(camera); },
               [this](const std::string& text, std::int64_t revision) {
                 {
                   std::lock_guard lock(mutex_);
                   // WaitForConfig may have stored this revision already; the member's first read
                   // of it then causes no second notice.
                   if (revision == latest_revision_) return;
                   latest_text_ = text;
                   latest_revision_ = revision;
                 }
                 // Called with mutex_ released, so that it can use LatestConfig or MarkConfig,
                 // which lock it.
                 if (notify_) notify_();
               }}) {
  http.SetRedirect([this](const httplib::Request& request) { return RedirectFor(request); });
  http.AddMetrics([this](MetricsWriter& m) {
    const MemberCounters c = member_.counters();
    m.Gauge("vsgate_cluster_lease_held", "Whether this member holds its lease in etcd.",
            c.lease_held ? 1 : 0);
    m.Gauge("vsgate_cluster_members", "Live members of the cluster, as last read.",
            static_cast<double>(c.members));
    m.Gauge("vsgate_cluster_cameras_owned", "Cameras this member owns and serves.",
            static_cast<double>(c.owned));
    m.Counter("vsgate_cluster_etcd_requests_total", "Requests sent to etcd.",
              static_cast<double>(c.etcd_requests));
    m.Counter("vsgate_cluster_etcd_failures_total", "Reads and renewals etcd did not answer.",
              static_cast<double>(c.etcd_failures));
    m.Counter("vsgate_cluster_fenced_total",
              "Times this member stopped every camera at its lease deadline.",
              static_cast<double>(c.fenced));
    m.Counter("vsgate_cluster_claims_total", "Cameras claimed by this member.",
              static_cast<double>(c.claimed));
    m.Counter("vsgate_cluster_releases_total", "Cameras handed back by this member.",
              static_cast<double>(c.released));
    std::lock_guard lock(mutex_);
    m.Gauge("vsgate_cluster_config_refused",
            "Whether the latest cluster configuration in etcd is refused; the last good one runs.",
            refused_ ? 1 : 0);
    m.Gauge("vsgate_cluster_config_revision", "etcd revision of the configuration running.",
            static_cast<double>(running_revision_));
  });
}

ClusterRuntime::~ClusterRuntime() { Leave(); }

bool ClusterRuntime::Join(std::string& why, const std::function<bool()>& give_up) {
  return member_.Join(why, give_up);
}

// Asks about once a second, waiting in slices of 100 ms so that give_up is noticed soon, and warns
// only once. Storing the text and revision here lets LatestConfig answer before the member's
// thread has read anything.
bool ClusterRuntime::WaitForConfig(const std::function<bool()>& give_up) {
  bool told = false;
  while (!give_up()) {
    if (const auto got = etcd_.Get(ConfigKey(settings_.etcd.prefix)); got && !got->kvs.empty()) {
      std::lock_guard lock(mutex_);
      latest_text_ = got->kvs.front().value;
      latest_revision_ = got->kvs.front().mod_revision;
      return true;
    }
    if (!told) {
      LogWarning(kLog, "no cluster configuration in etcd at " + ConfigKey(settings_.etcd.prefix) +
                           " yet; write one with: vsgate cluster import FILE");
      told = true;
    }
    for (int i = 0; i < 10 && !give_up(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::pair<std::string, std::int64_t> ClusterRuntime::LatestConfig() const {
  std::lock_guard lock(mutex_);
  return {latest_text_, latest_revision_};
}

// A refused revision leaves running_revision_ at the last good one, so the two gauges together
// show that an older configuration runs.
void ClusterRuntime::MarkConfig(std::int64_t revision, bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
  if (!refused) running_revision_ = revision;
}

// Tells the member which cameras exist, then applies at once, so that a changed setting of a
// camera already owned does not wait for a poll. A camera not yet owned starts later, through
// Serve.
void ClusterRuntime::Apply(const std::vector<CameraConfig>& cameras) {
  std::vector<CameraPlacement> placements;
  {
    std::lock_guard lock(mutex_);
    configured_ = cameras;
    for (const auto& camera : cameras)
      placements.push_back({camera.name, ReadString(camera.node, kPinKey, "")});
  }
  member_.SetCameras(std::move(placements));
  ApplyLocked();
}

// Must not return before the hub has been given the new set, since the member gives up keys and
// leases right after it.
void ClusterRuntime::Serve(const std::set<std::string>& owned) {
  {
    std::lock_guard lock(mutex_);
    owned_ = owned;
  }
  ApplyLocked();
}

// Takes both mutexes itself, so a caller must hold neither. apply_mutex_ covers building the list
// and handing it to the hub: without it, Apply and Serve on two threads could each build a list
// and the older one reach the hub last. mutex_ is released before the hub call, so readers need
// not wait for it.
void ClusterRuntime::ApplyLocked() {
  std::lock_guard apply(apply_mutex_);
  std::vector<CameraConfig> run;
  {
    std::lock_guard lock(mutex_);
    for (const auto& camera : configured_)
      if (owned_.count(camera.name)) run.push_back(camera);
  }
  hub_.Apply(run);
}

void ClusterRuntime::Start() { member_.Start(); }

void ClusterRuntime::Leave() { member_.Leave(); }

std::optional<RemoteCamera> ClusterRuntime::Locate(const std::string& camera) const {
  const auto owner = member_.RemoteOwner(camera);
  if (!owner) return std::nullopt;
  return RemoteCamera{owner->id, owner->http_url, owner->rtsp_url};
}

// The members seen in the last poll, without this one.
std::vector<RemoteMember> ClusterRuntime::Others() const {
  std::vector<RemoteMember> others;
  for (const auto& member : member_.Members())
    if (member.id != settings_.self.id)
      others.push_back({member.id, member.http_url, member.rtsp_url});
  return others;
}

std::optional<std::string> ClusterRuntime::RedirectFor(const httplib::Request& request) const {
  // "/api/cameras/NAME" and everything under it.
  static constexpr std::string_view kPrefix = "/api/cameras/";
  const std::string_view path = request.path;
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = path.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  // "/api/cameras/door/live" leaves "door/live", so slash is 4 and the camera "door"; with no
  // slash, npos makes substr take the whole rest.
  const std::string camera(rest.substr(0, slash));
  if (!ValidCameraName(camera)) return std::nullopt;
  // Any member answers for a camera's recordings: it asks the others.
  if (slash != std::string_view::npos && rest.substr(slash) == "/recordings") return std::nullopt;
  const auto owner = Locate(camera);
  if (!owner || owner->http_url.empty()) return std::nullopt;
  // The target is used and not the path, because it still carries the query string.
  return owner->http_url + request.target;
}

}  // namespace kit::gateway::cluster
