/*
 * Serves WebRTC viewers over HTTP: a POST with an SDP offer creates a session, a DELETE ends it,
 * and a reaper thread ends those whose viewer vanished or whose camera stopped. Offer checks the
 * camera and the offer, negotiates a session on the camera's shared feed and stores it; sound from
 * the hub goes to the same feed. HTTP handlers, hub callbacks and the reaper share the maps under
 * one mutex. Slow work such as negotiating and closing runs outside it, and idle feeds are dropped
 * after sessions close.
 */
#include "webrtc/webrtc_part.h"

#include <gst/gst.h>
#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "camera/camera_hub.h"
#include "camera/h264_source.h"
#include "core/log.h"
#include "core/secrets.h"
#include "http/camera_route.h"
#include "http/http_server.h"
#include "webrtc/camera_feed.h"
#include "webrtc/offer_plan.h"
#include "webrtc/webrtc_settings.h"
#include "webrtc/whep_session.h"

namespace kit::gateway::webrtc {
namespace {

// A session leaves `sessions_` in End, Reap or Stop. Each takes it out under the mutex and closes
// it after releasing the mutex, so whoever removed a session is the one to close it.
class WebrtcPart : public PartWithSettings<WebrtcSettings>, public CameraListener {
 public:
  std::string name() const override { return "webrtc"; }
  std::vector<std::string> sections() const override { return {"webrtc"}; }
  std::vector<const SettingSection*> rows() const override { return WebrtcSettingSections(); }

  WebrtcSettings ReadSettings(const Config& config) const override {
    return ReadWebrtcSettings(config);
  }

  void StartWith(const Config&, const WebrtcSettings& settings, PartContext& context) override {
    settings_ = settings;
    // Returning here leaves `hub_` null, which tells Stop that nothing was started, and registers
    // no routes.
    if (!settings_.enabled || context.h264 == nullptr) return;
    gst_init(nullptr, nullptr);
    // Both pointers are set before the listener, the reaper and the routes exist, as those use
    // them from other threads.
    hub_ = &context.hub;
    h264_ = context.h264;
    hub_->AddListener(this);
    reaper_ = std::thread([this] { Reap(); });
    pthread_setname_np(reaper_.native_handle(), "webrtc-reaper");
    context.http.Post(CAMERA_ROUTE "/whep", [this](const httplib::Request& req,
                                                   httplib::Response& res) { Offer(req, res); });
    // The first capture group, the camera's name, comes from CAMERA_ROUTE, so the id is the
    // second.
    context.http.Delete(CAMERA_ROUTE "/whep/([0-9a-f]{16,64})",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          End(req.matches[1].str(), req.matches[2].str(), res);
                        });
    context.http.AddMetrics([this](MetricsWriter& m) { Metrics(m); });
  }

  void ReloadWith(const Config&, const WebrtcSettings&, const WebrtcSettings& next) override {
    std::lock_guard lock(mutex_);
    // Servers and limits apply to the next viewers; switching the part on
    // or off takes a restart.
    settings_.stun = next.stun;
    settings_.turn = next.turn;
    settings_.max_sessions = next.max_sessions;
    // This one also reaches running sessions, because the reaper passes the current value to Gone
    // on every round.
    settings_.consent = next.consent;
  }

  void Stop() override {
    if (hub_ == nullptr) return;
    // Goes first, so that the hub brings no new streams or losses while the rest is taken down.
    hub_->RemoveListener(this);
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex; otherwise the reaper could miss the wake-up between testing the flag
      // and going to sleep.
      stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the mutex, which the reaper needs to finish its round.
    reaper_.join();
    std::map<std::string, std::shared_ptr<WhepSession>> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(sessions_);
    }
    for (auto& [id, session] : ended) session->Close();
    ForgetIdleFeeds();
    // A second Stop returns at once.
    hub_ = nullptr;
  }

  // The sound of a camera, decoded once for every part, payloaded once for
  // all its viewers.
  void OnAudioPayload(const std::string& camera, const AudioPayload& payload) override {
    std::shared_ptr<CameraFeed> feed;
    {
      std::lock_guard lock(mutex_);
      auto f = feeds_.find(camera);
      // Tested before Pcm() is called, so a camera without viewers costs no decoding here.
      if (!streams_.count(camera) || f == feeds_.end()) return;
      // The copied pointer keeps the feed alive while sound is pushed without the mutex.
      feed = f->second;
    }
    const std::shared_ptr<const SoundBlock> pcm = payload.Pcm();
    if (!pcm) return;
    feed->PushSound(pcm->data(), pcm->size());
  }

  void OnStreamStarted(const std::string& camera, const CameraStream& stream) override {
    std::lock_guard lock(mutex_);
    streams_[camera] = stream;
  }
  // A camera that stops streaming ends its viewers' sessions.
  void OnStreamStopped(const std::string& camera, short) override { Lost(camera); }
  void OnCameraRemoved(const std::string& camera) override { Lost(camera); }

 private:
  // Only marks the camera and wakes the reaper, so the hub's callback does not wait for sessions
  // to close. Erasing the stream stops the sound at once.
  void Lost(const std::string& camera) {
    {
      std::lock_guard lock(mutex_);
      streams_.erase(camera);
      lost_.insert(camera);
    }
    wake_.notify_all();
  }

  // The camera's feed, made with its first viewer (a camera back with
  // another sound law gets a new one; the old goes with its viewers).
  std::shared_ptr<CameraFeed> FeedOf(const std::string& camera, int law) {
    std::lock_guard lock(mutex_);
    // Creates an empty slot for a new camera, which the next line fills. Lookup and creation share
    // one lock, so two offers at the same time get the same feed.
    std::shared_ptr<CameraFeed>& feed = feeds_[camera];
    if (!feed || feed->audio_law() != law) feed = std::make_shared<CameraFeed>(camera, law, *h264_);
    return feed;
  }

  // Feeds no session holds and no offer is joining (both keep a
  // reference) leave the camera's encoder.
  void ForgetIdleFeeds() {
    // Declared outside the locked block, so the feeds are destroyed, and their subscriptions
    // ended, after the mutex is released.
    std::vector<std::shared_ptr<CameraFeed>> idle;
    {
      std::lock_guard lock(mutex_);
      for (auto it = feeds_.begin(); it != feeds_.end();) {
        // A count of 1 is the map's own reference. It cannot rise meanwhile, as new references are
        // copied from the map under this mutex.
        if (it->second.use_count() == 1) {
          // Carries the count over, or the camera's total would drop when its feed goes.
          key_requests_gone_[it->first] += it->second->key_frame_requests();
          idle.push_back(std::move(it->second));
          it = feeds_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void Offer(const httplib::Request& req, httplib::Response& res) {
    const std::string camera = req.matches[1].str();
    const auto status = hub_->Status(camera);
    const auto config = hub_->ConfigOf(camera);
    if (!status || !config) return SendError(res, 404, "no camera named " + camera);
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/sdp", 0) != 0)
      return SendError(res, 415, "the offer is sent as Content-Type: application/sdp");
    if (status->state != CameraState::Streaming || !status->stream.valid())
      return SendError(res, 503, camera + " is not streaming");
    // Sound switched off in the camera's configuration is treated like a camera without any: the
    // plan then has no audio section.
    const int law = config->audio ? status->stream.audio_law : -1;
    std::string why;
    const auto plan = PlanOffer(req.body, law, why);
    if (!plan) return SendError(res, 400, why);
    WebrtcSettings settings;
    {
      std::lock_guard lock(mutex_);
      // A copy, so that Negotiate can run without the mutex and a reload cannot change the
      // settings halfway.
      settings = settings_;
      // With max_sessions at 4, an offer that finds four sessions gets a 503 before a pipeline is
      // made.
      if (static_cast<int>(sessions_.size()) >= settings.max_sessions)
        return SendError(res, 503,
                         "too many WebRTC viewers (webrtc.max_sessions: " +
                             std::to_string(settings.max_sessions) + ")");
    }
    // The DELETE route accepts 16 to 64 lower-case hex characters; an id outside that range could
    // not be ended by its viewer.
    const std::string id = RandomToken().substr(0, 32);
    auto session = std::make_shared<WhepSession>(id, camera);
    std::string answer;
    // The reference returned by FeedOf lasts until Negotiate returns, so ForgetIdleFeeds on
    // another thread cannot drop the feed while this viewer joins.
    if (!session->Negotiate(req.body, *plan, settings, req.local_addr, FeedOf(camera, law), answer,
                            why)) {
      // The failed session may be the feed's only user, so it is closed before idle feeds are
      // looked for.
      session->Close();
      ForgetIdleFeeds();
      LogWarning("webrtc", camera, why);
      // The status depends on how the message begins: "the RTP payloader cannot be built", from
      // RtpFanout::Make, gives 500, while other texts blame the offer with 400. Rewording those
      // messages changes the status.
      const bool ours =
          why.rfind("the WebRTC pipeline", 0) == 0 || why.rfind("the RTP payloader", 0) == 0;
      return SendError(res, ours ? 500 : 400, why);
    }
    {
      std::lock_guard lock(mutex_);
      // The viewer learns the id only from the response below, so its DELETE cannot come before
      // the session is stored.
      sessions_[id] = session;
      ++started_[camera];
    }
    LogInfo("webrtc", camera,
            "viewer " + id.substr(0, 8) + " joined" +
                (plan->audio_mline >= 0 ? "" : " (no sound in the offer's codecs)"));
    res.status = 201;
    res.set_header("Location", "/api/cameras/" + camera + "/whep/" + id);
    res.set_content(answer, "application/sdp");
  }

  void End(const std::string& camera, const std::string& id, httplib::Response& res) {
    std::shared_ptr<WhepSession> session;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(id);
      // An id sent under another camera's name gets the same answer as an unknown one.
      if (it == sessions_.end() || it->second->camera() != camera)
        return SendError(res, 404, "no such WebRTC session of " + camera);
      session = std::move(it->second);
      sessions_.erase(it);
      ++ended_[{camera, "deleted"}];
    }
    session->Close();
    ForgetIdleFeeds();
    LogInfo("webrtc", camera, "viewer " + id.substr(0, 8) + " left");
    SendJson(res, {{"ended", id}});
  }

  // Ends the sessions of vanished viewers and of lost cameras.
  void Reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // Wakes at once for a lost camera or for Stop, and otherwise after a second at the latest,
      // to poll each session for a vanished viewer.
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || !lost_.empty(); });
      if (stopping_) break;
      std::vector<std::pair<std::shared_ptr<WhepSession>, std::string>> done;
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        // An empty text means the session stays. A lost camera takes precedence, and Gone is then
        // not asked.
        std::string why = lost_.count(it->second->camera()) ? "the camera stopped streaming"
                                                            : it->second->Gone(settings_.consent);
        if (why.empty()) {
          ++it;
          continue;
        }
        // Counted before the next line moves the pointer out of the map entry.
        ++ended_[{it->second->camera(), lost_.count(it->second->camera()) ? "camera" : "gone"}];
        done.emplace_back(std::move(it->second), why);
        it = sessions_.erase(it);
      }
      // Cleared under the same lock as the scan, so no mark set meanwhile is lost, and viewers who
      // join after the camera returns are not ended for the old loss.
      lost_.clear();
      // Closing needs no lock, and ForgetIdleFeeds takes this non-recursive mutex itself; holding
      // it here would deadlock.
      lock.unlock();
      for (auto& [session, why] : done) {
        session->Close();
        LogInfo("webrtc", session->camera(),
                "viewer " + session->id().substr(0, 8) + " ended: " + why);
      }
      ForgetIdleFeeds();
      lock.lock();
    }
  }

  void Metrics(MetricsWriter& m) {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> running;
    std::map<std::string, std::uint64_t> units;
    for (const auto& [id, session] : sessions_) {
      ++running[session->camera()];
      units[session->camera()] += session->units_sent();
    }
    // Goes over the cameras that ever had a viewer, so one whose last viewer left still reports 0
    // sessions instead of disappearing.
    for (const auto& [camera, count] : started_) {
      const MetricLabels labels = {{"camera", camera}};
      auto feed = feeds_.find(camera);
      const bool fed = feed != feeds_.end();
      m.Gauge("vsgate_webrtc_sessions", "WebRTC viewers now.", running[camera], labels);
      m.Gauge("vsgate_webrtc_payloaders",
              "RTP payloaders running, picture and sound, each shared by the viewers that took "
              "its payload type.",
              fed ? double(feed->second->payloaders()) : 0, labels);
      // Adds the requests of forgotten feeds to those of the current one: 5 carried over and 2 new
      // ones give 7.
      m.Counter("vsgate_webrtc_key_frame_requests_total",
                "Key frames asked for by viewers (PLI, FIR); the encoder makes at most one a "
                "second for them.",
                double(key_requests_gone_[camera] + (fed ? feed->second->key_frame_requests() : 0)),
                labels);
      m.Counter("vsgate_webrtc_sessions_started_total", "WebRTC viewers that joined.",
                double(count), labels);
      m.Counter("vsgate_webrtc_video_units_sent_total",
                "H.264 access units handed to the current viewers.", double(units[camera]), labels);
    }
    // The key is camera and reason: "deleted" is counted in End, "gone" and "camera" in Reap.
    for (const auto& [key, count] : ended_)
      m.Counter("vsgate_webrtc_sessions_ended_total",
                "WebRTC sessions ended: deleted by the viewer, gone (ICE failed or no consent), "
                "camera (it stopped streaming).",
                double(count), {{"camera", key.first}, {"reason", key.second}});
  }

  CameraHub* hub_ = nullptr;
  H264Source* h264_ = nullptr;

  std::mutex mutex_;  // everything below
  std::condition_variable wake_;
  WebrtcSettings settings_;
  std::map<std::string, std::shared_ptr<WhepSession>> sessions_;  // by id
  std::map<std::string, CameraStream> streams_;
  std::map<std::string, std::shared_ptr<CameraFeed>> feeds_;  // cameras with viewers
  std::set<std::string> lost_;                                // cameras whose sessions end
  std::map<std::string, std::uint64_t> started_;
  std::map<std::string, std::uint64_t> key_requests_gone_;  // of feeds forgotten
  std::map<std::pair<std::string, std::string>, std::uint64_t> ended_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace

std::unique_ptr<Part> MakeWebrtcPart() { return std::make_unique<WebrtcPart>(); }

}  // namespace kit::gateway::webrtc
