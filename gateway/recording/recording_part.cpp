/*
 * Connects the recorders to the rest of the gateway. Starting opens the store if one is
 * configured, registers routes, metrics and a health check, and then listens to the hub. Each hub
 * callback takes its own reference to the current recorders and passes on formats, frames, sound
 * and events. A reload can replace the store while such calls run, and those references keep the
 * old one alive until they end. Errors travel the other way, through a hook into errors_, where
 * the health check reads them.
 */
#include "recording/recording_part.h"

#include <map>
#include <mutex>

#include "camera/camera_hub.h"
#include "camera/event_line.h"
#include "core/log.h"
#include "core/setting_rows.h"
#include "http/http_server.h"
#include "recording/recorders.h"
#include "recording/recording_config.h"
#include "recording/recording_routes.h"

namespace kit::gateway::recording {
namespace {

class RecordingPart : public PartWithSettings<std::optional<RecordingSettings>>,
                      public CameraListener {
 public:
  std::string name() const override { return "recording"; }
  std::vector<std::string> sections() const override { return {"recording"}; }
  std::vector<std::string> camera_keys() const override { return {"record"}; }
  std::vector<const SettingSection*> rows() const override {
    // Static, because the pointers returned below must stay valid after the call.
    static constexpr SettingRow kCameraRows[] = {
        {.key = "record",
         .type = SettingType::Value,
         .help = "continuous, events or off; or a map of the recording keys with days, "
                 "event_days and max_gb"},
    };
    static constexpr SettingSection kCameraSection{"cameras", kCameraRows};
    return {&kRecordingSection, &kCameraSection};
  }

  std::optional<RecordingSettings> ReadSettings(const Config& config) const override {
    return ReadRecordingSettings(config);
  }

  void StartWith(const Config&, const std::optional<RecordingSettings>& settings,
                 PartContext& context) override {
    // Set before OpenStore, whose error hook uses hub_.
    hub_ = &context.hub;
    locator_ = context.locator;
    if (settings) {
      std::string error;
      // A store that cannot be opened stops the start; on a reload the same failure is only
      // logged.
      if (!OpenStore(*settings, error)) throw std::runtime_error(error);
    }
    // Registered even without a section, since a later reload may open a store. The routes get a
    // function instead of a pointer, so each request sees the store of that moment.
    RegisterRecordingRoutes(
        context.http,
        {[this] { return CurrentSegments(); },
         [this](const std::string& camera) { return hub_->Status(camera).has_value(); }, locator_});
    context.http.AddMetrics([this](MetricsWriter& m) { WriteMetrics(m); });
    // Degraded while a camera cannot record (a full disk, a write error).
    context.http.AddHealth("recording", [this] {
      std::lock_guard lock(errors_mutex_);
      if (errors_.empty()) return PartHealth{};
      std::string reason;
      // Joins the cameras in name order, as in "door: disk full; yard: write error".
      for (const auto& [camera, message] : errors_)
        reason += (reason.empty() ? "" : "; ") + camera + ": " + message;
      return PartHealth{false, reason};
    });
    // Comes last, so that callbacks find the members and the store already set up.
    hub_->AddListener(this);
  }

  // A section added, removed or given another path takes effect at once:
  // the old store finishes its segments, the new one starts each streaming
  // camera at its next key frame.
  void ReloadWith(const Config&, const std::optional<RecordingSettings>&,
                  const std::optional<RecordingSettings>& settings) override {
    // This reference outlives CloseStore, so the old root can still be read for the log line.
    const auto store = CurrentRecorders();
    // Only a different root replaces the store; changed retention and camera settings go to the
    // running one further down.
    if (store && (!settings || settings->store.root != store->store().root())) {
      CloseStore();
      LogInfo("recording", settings ? "leaving the store " + store->store().root().string()
                                    : "recording off: the section was removed");
    }
    if (!settings) return;
    if (!CurrentRecorders()) {
      std::string error;
      if (!OpenStore(*settings, error)) LogError("recording", error + "; recording stays off");
      // Cameras already streaming announced themselves before this store existed, so their start
      // is repeated here to give it their formats. If opening failed, OnStreamStarted finds no
      // store and returns.
      for (const auto& status : hub_->Status())
        if (status.state == CameraState::Streaming && status.stream.valid())
          OnStreamStarted(status.name, status.stream);
      return;
    }
    store->set_retention(settings->recorders.retention);
    ApplyCameras(*store, *settings);
  }

  void Stop() override {
    // Leaves the hub before closing the store. hub_ is still null if the part was never started.
    if (hub_) hub_->RemoveListener(this);
    CloseStore();
  }

  // Hub listener: frames and lines only queue.
  void OnStreamStarted(const std::string& camera, const gateway::CameraStream& stream) override {
    const auto store = CurrentRecorders();
    if (!store) return;
    MediaFormat format{stream.width, stream.height,
                       Bytes(stream.config.begin(), stream.config.end())};
    const auto config = hub_->ConfigOf(camera);
    // A camera whose configuration is gone counts as having no sound.
    format.audio = config && config->audio;
    {
      // An entry here is what lets OnAudioPayload pass sound on. Erasing matters when a camera
      // streams again with its audio switched off, as the entry from before would still be there.
      std::lock_guard lock(sound_mutex_);
      if (format.audio)
        sound_[camera] = {stream.audio_law, stream.audio_bit_rate};
      else
        sound_.erase(camera);
    }
    store->OnStreamFormat(camera, format);
  }
  // The sound as the control plays it: 16-bit PCM, decoded once for every part.
  void OnAudioPayload(const std::string& camera, const gateway::AudioPayload& payload) override {
    const auto store = CurrentRecorders();
    if (!store || payload.size == 0) return;
    {
      std::lock_guard lock(sound_mutex_);
      // Checked before decoding, so no work is spent on a camera recorded without sound.
      if (!sound_.count(camera)) return;
    }
    auto pcm = payload.Pcm();
    if (!pcm) return;
    recording::MediaFrame block;
    block.data = std::move(pcm);
    block.receive_us = payload.receive_us;
    // The wall time is taken on arrival here, while receive_us is carried over from the payload.
    block.wall = WallClock::now();
    store->OnAudioBlock(camera, std::move(block));
  }
  void OnVideoFrame(const std::string& camera, const gateway::VideoFrame& frame) override {
    const auto store = CurrentRecorders();
    if (!store) return;
    recording::MediaFrame copy;
    // Shares the hub's block when there is one. Otherwise the bytes are copied, because the frame
    // is queued and may be written after this callback has returned.
    copy.data = frame.block ? frame.block
                            : std::make_shared<const Bytes>(frame.data, frame.data + frame.size);
    copy.key = frame.key;
    copy.receive_us = frame.receive_us;
    copy.wall = WallClock::now();
    store->OnVideoFrame(camera, std::move(copy));
  }
  void OnEventLine(const std::string& camera, const std::string& line) override {
    const auto store = CurrentRecorders();
    if (!store) return;
    const EventLine said = ClassifyEventLine(line);
    EventRow row;
    row.camera = camera;
    // The time is that of arrival, not one read from the line.
    row.time_ms = ToEpochMs(WallClock::now());
    row.kind = said.kind;
    row.line = said.text;
    // The recorder also gets steady-clock microseconds, which do not jump when the wall clock is
    // set; the row keeps wall time in milliseconds.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    store->OnEvent(camera, std::move(row), now.count());
  }
  void OnStreamStopped(const std::string& camera, short) override {
    if (const auto store = CurrentRecorders()) store->OnStreamStopped(camera);
  }

 private:
  // The lock covers only the copying of the pointer. Callers work on their copy without it, so a
  // slow call does not hold up a reload.
  std::shared_ptr<Recorders> CurrentRecorders() const {
    std::lock_guard lock(store_mutex_);
    return recorders_;
  }
  std::shared_ptr<SegmentStore> CurrentSegments() const {
    std::lock_guard lock(store_mutex_);
    return segments_;
  }

  // Builds the store in local variables and publishes it at the end, so other threads see either
  // no store or one with its cameras applied. On failure the members are unchanged.
  bool OpenStore(const RecordingSettings& settings, std::string& error) {
    std::shared_ptr<SegmentStore> segments = SegmentStore::Open(settings.store, error);
    if (!segments) return false;
    auto store = std::make_shared<Recorders>(segments, settings.recorders);
    store->set_error_hook([this](const std::string& camera, const std::string& message) {
      {
        // An empty message means the camera has recovered. The lock ends before Notify, which runs
        // other listeners' code.
        std::lock_guard lock(errors_mutex_);
        if (message.empty())
          errors_.erase(camera);
        else
          errors_[camera] = message;
      }
      if (message.empty())
        LogInfo("recording", camera, "recording again");
      else
        LogError("recording", camera, message);
      hub_->Notify([&](CameraListener& l) { l.OnPartError(camera, "recording", message); });
    });
    LogInfo("recording",
            "store " + settings.store.root.string() + " (index " + segments->how_opened() + ")");
    // New recorders know no cameras. With the old entries left in place, ApplyCameras would take
    // unchanged cameras for already added and skip them.
    applied_.clear();
    ApplyCameras(*store, settings);
    // Both pointers change under one lock, so recorders and segments always belong to the same
    // store.
    std::lock_guard lock(store_mutex_);
    recorders_ = std::move(store);
    segments_ = std::move(segments);
    return true;
  }

  void CloseStore() {
    // Declared outside the locked blocks, so the references are released only after both locks are
    // free, and finishing segments does not block other callers.
    std::shared_ptr<Recorders> last;
    std::shared_ptr<SegmentStore> segments;
    {
      std::lock_guard lock(store_mutex_);
      last.swap(recorders_);
      segments.swap(segments_);
    }
    {
      std::lock_guard lock(errors_mutex_);
      // These errors belong to the store being closed; left here, the health check would go on
      // reporting them.
      errors_.clear();
    }
    // A route or listener call still running keeps its own reference; the
    // last one finishes the segments.
  }

  // Compares with what was applied last, so unchanged cameras are left undisturbed. Going from a
  // and b to a changed b and a new c removes a, then calls AddCamera for b and c, which means
  // AddCamera is also called for cameras the store already has.
  void ApplyCameras(Recorders& store, const RecordingSettings& settings) {
    for (const auto& [camera, c] : applied_)
      if (!settings.cameras.count(camera)) store.RemoveCamera(camera);
    for (const auto& [camera, c] : settings.cameras) {
      const auto old = applied_.find(camera);
      if (old == applied_.end() || old->second != c) store.AddCamera(camera, c);
    }
    applied_ = settings.cameras;
  }

  void WriteMetrics(MetricsWriter& m) const {
    const auto store = CurrentRecorders();
    // Without a store the metrics are absent, not zero.
    if (!store) return;
    for (const auto& [camera, s] : store->Status()) {
      const MetricLabels labels = {{"camera", camera}};
      m.Gauge("vsgate_recording_active", "1 while a segment is being written.",
              s.counters.recording ? 1 : 0, labels);
      m.Gauge("vsgate_recording_error",
              "1 while recording is stopped by an error such as a full disk.",
              s.counters.error.empty() ? 0 : 1, labels);
      m.Counter("vsgate_recording_segments_total", "Segments finished.",
                double(s.counters.segments), labels);
      m.Counter("vsgate_recording_frames_total", "Video frames written.", double(s.counters.frames),
                labels);
      m.Counter("vsgate_recording_errors_total", "Times recording stopped on an error.",
                double(s.counters.errors), labels);
      m.Counter("vsgate_recording_dropped_frames_total",
                "Frames dropped because the writer fell behind.", double(s.dropped_frames), labels);
    }
    m.Counter("vsgate_recording_removed_segments_total", "Segments removed by the retention.",
              double(store->removed_segments()));
    m.Counter("vsgate_recording_removed_bytes_total", "Bytes removed by the retention.",
              double(store->removed_bytes()));
  }

  const CameraLocator* locator_ = nullptr;  // set in a cluster
  CameraHub* hub_ = nullptr;
  std::mutex sound_mutex_;
  std::map<std::string, std::pair<int, int>>
      sound_;  // law and bit-rate code of the cameras with sound
  // Guards the two pointers below, not the objects they point to.
  mutable std::mutex store_mutex_;
  std::shared_ptr<Recorders> recorders_;    // null without a recording section
  std::shared_ptr<SegmentStore> segments_;  // theirs
  // What ApplyCameras last handed to the store. It has no lock, as only starting and reloading
  // touch it.
  std::map<std::string, CameraRecordingConfig> applied_;
  // Separate from store_mutex_, so the error hook and the health check never wait for a store
  // being swapped.
  std::mutex errors_mutex_;
  std::map<std::string, std::string> errors_;  // the cameras that cannot record, and why
};

}  // namespace

// The class is local to this file, so callers can use it only through the Part interface.
std::unique_ptr<Part> MakeRecordingPart() { return std::make_unique<RecordingPart>(); }

}  // namespace kit::gateway::recording
