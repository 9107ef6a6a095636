#include "recording/recording_part.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "camera/camera_hub.h"
#include "camera/event_line.h"
#include "core/config_reader.h"
#include "core/log.h"
#include "http/camera_route.h"
#include "http/http_server.h"
#include "nuvadec.h"
#include "recording/cluster_recordings.h"
#include "recording/mp4_stream.h"
#include "recording/recording_config.h"
#include "recording/recording_store.h"

namespace kit::gateway::recording {
namespace {

nlohmann::json SegmentJson(const SegmentRow& s) {
  return {{"id", s.id},         {"camera", s.camera}, {"path", s.path}, {"start_ms", s.start_ms},
          {"end_ms", s.end_ms}, {"bytes", s.bytes},   {"open", s.open}, {"events", s.events}};
}

nlohmann::json EventJson(const EventRow& e) {
  return {{"id", e.id},
          {"camera", e.camera},
          {"time_ms", e.time_ms},
          {"kind", e.kind},
          {"line", e.line}};
}

// A query parameter as milliseconds; false when it is there and not a number.
bool TimeParam(const httplib::Request& req, const char* name, std::int64_t& out) {
  if (!req.has_param(name)) return true;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0) return false;
  out = value;
  return true;
}

class RecordingPart : public Part, public CameraListener {
 public:
  std::string name() const override { return "recording"; }
  std::vector<std::string> sections() const override { return {"recording"}; }
  std::vector<std::string> camera_keys() const override { return {"record"}; }

  void Check(const Config& config) const override { ReadRecordingSettings(config); }

  void Start(const Config& config, PartContext& context) override {
    hub_ = &context.hub;
    locator_ = context.locator;
    auto settings = ReadRecordingSettings(config);
    if (settings) {
      std::string error;
      if (!OpenStore(*settings, error)) throw std::runtime_error(error);
    }
    RegisterRoutes(context.http);
    // Degraded while a camera cannot record (a full disk, a write error).
    context.http.AddHealth("recording", [this] {
      std::lock_guard lock(errors_mutex_);
      if (errors_.empty()) return PartHealth{};
      std::string reason;
      for (const auto& [camera, message] : errors_)
        reason += (reason.empty() ? "" : "; ") + camera + ": " + message;
      return PartHealth{false, reason};
    });
    hub_->AddListener(this);
  }

  // A section added, removed or given another path takes effect at once:
  // the old store finishes its segments, the new one starts each streaming
  // camera at its next key frame.
  void Reload(const Config& config) override {
    auto settings = ReadRecordingSettings(config);
    const auto store = Store();
    if (store && (!settings || settings->store.root != store->root())) {
      CloseStore();
      LogInfo("recording", settings ? "leaving the store " + store->root().string()
                                    : "recording off: the section was removed");
    }
    if (!settings) return;
    if (!Store()) {
      std::string error;
      if (!OpenStore(*settings, error)) LogError("recording", error + "; recording stays off");
      for (const auto& status : hub_->Status())
        if (status.state == CameraState::Streaming && status.stream.valid())
          OnStreamStarted(status.name, status.stream);
      return;
    }
    store->set_retention(settings->store.retention);
    ApplyCameras(*store, *settings);
  }

  void Stop() override {
    if (hub_) hub_->RemoveListener(this);
    CloseStore();
  }

  // Hub listener: frames and lines only queue.
  void OnStreamStarted(const std::string& camera, const gateway::CameraStream& stream) override {
    const auto store = Store();
    if (!store) return;
    MediaFormat format{stream.width, stream.height,
                       Bytes(stream.config.begin(), stream.config.end())};
    const auto config = hub_->ConfigOf(camera);
    format.audio = config && config->audio;
    {
      std::lock_guard lock(sound_mutex_);
      if (format.audio)
        sound_[camera] = {stream.audio_law, stream.audio_bit_rate};
      else
        sound_.erase(camera);
    }
    store->OnStreamFormat(camera, format);
  }
  // The sound as the control plays it: G.726 decoded to 16-bit PCM.
  void OnAudioPayload(const std::string& camera, const gateway::AudioPayload& payload) override {
    const auto store = Store();
    if (!store || payload.size == 0) return;
    std::pair<int, int> law_and_rate;
    {
      std::lock_guard lock(sound_mutex_);
      const auto it = sound_.find(camera);
      if (it == sound_.end()) return;
      law_and_rate = it->second;
    }
    // 2 bits per sample at the lowest rate: 4 samples of 2 bytes per byte.
    auto pcm = std::make_shared<Bytes>(payload.size * 8);
    int32_t length = 0;
    if (NVD_Decode_G711(payload.data, static_cast<int32_t>(payload.size), pcm->data(),
                        static_cast<int32_t>(pcm->size()), &length, law_and_rate.first,
                        law_and_rate.second) != 1 ||
        length <= 0)
      return;
    pcm->resize(static_cast<std::size_t>(length));
    recording::MediaFrame block;
    block.data = std::move(pcm);
    block.receive_us = payload.receive_us;
    block.wall = WallClock::now();
    store->OnAudioBlock(camera, std::move(block));
  }
  void OnVideoFrame(const std::string& camera, const gateway::VideoFrame& frame) override {
    const auto store = Store();
    if (!store) return;
    recording::MediaFrame copy;
    copy.data = frame.block ? frame.block
                            : std::make_shared<const Bytes>(frame.data, frame.data + frame.size);
    copy.key = frame.key;
    copy.receive_us = frame.receive_us;
    copy.wall = WallClock::now();
    store->OnVideoFrame(camera, std::move(copy));
  }
  void OnEventLine(const std::string& camera, const std::string& line) override {
    const auto store = Store();
    if (!store) return;
    const EventLine said = ClassifyEventLine(line);
    EventRow row;
    row.camera = camera;
    row.time_ms = ToEpochMs(WallClock::now());
    row.kind = said.kind;
    row.line = said.text;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    store->OnEvent(camera, std::move(row), now.count());
  }
  void OnStreamStopped(const std::string& camera, short) override {
    if (const auto store = Store()) store->OnStreamStopped(camera);
  }

 private:
  std::shared_ptr<RecordingStore> Store() const {
    std::lock_guard lock(store_mutex_);
    return store_;
  }

  bool OpenStore(const RecordingSettings& settings, std::string& error) {
    std::shared_ptr<RecordingStore> store = RecordingStore::Open(settings.store, error);
    if (!store) return false;
    store->set_error_hook([this](const std::string& camera, const std::string& message) {
      {
        std::lock_guard lock(errors_mutex_);
        if (message.empty())
          errors_.erase(camera);
        else
          errors_[camera] = message;
      }
      if (message.empty())
        LogInfo("recording", camera + ": recording again");
      else
        LogError("recording", camera + ": " + message);
      hub_->Notify([&](CameraListener& l) { l.OnPartError(camera, "recording", message); });
    });
    LogInfo("recording", "store " + settings.store.root.string() + " (index " +
                             store->index().how_opened() + ")");
    applied_.clear();
    ApplyCameras(*store, settings);
    std::lock_guard lock(store_mutex_);
    store_ = std::move(store);
    return true;
  }

  void CloseStore() {
    std::shared_ptr<RecordingStore> last;
    {
      std::lock_guard lock(store_mutex_);
      last.swap(store_);
    }
    {
      std::lock_guard lock(errors_mutex_);
      errors_.clear();
    }
    // A route or listener call still running keeps its own reference; the
    // last one finishes the segments.
  }

  void ApplyCameras(RecordingStore& store, const RecordingSettings& settings) {
    for (const auto& [camera, c] : applied_)
      if (!settings.cameras.count(camera)) store.RemoveCamera(camera);
    for (const auto& [camera, c] : settings.cameras) {
      const auto old = applied_.find(camera);
      const bool same = old != applied_.end() && old->second.mode == c.mode &&
                        old->second.pre == c.pre && old->second.post == c.post &&
                        old->second.segment == c.segment;
      if (!same) store.AddCamera(camera, c);
    }
    applied_ = settings.cameras;
  }

  void RegisterRoutes(HttpServer& http) {
    http.Get(CAMERA_ROUTE "/recordings",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::string camera = req.matches[1].str();
               const auto store = Store();
               // In a cluster a camera may be served, and have been recorded,
               // elsewhere: ?local=1 is another member asking for ours alone.
               const bool local = req.get_param_value("local") == "1";
               if (!hub_->Status(camera) && !(locator_ && (local || locator_->Locate(camera))))
                 return SendError(res, 404, "no camera \"" + camera + "\"");
               std::int64_t to = ToEpochMs(WallClock::now()) + 60000;
               std::int64_t from = to - 24 * 3600 * 1000;
               if (!TimeParam(req, "from", from) || !TimeParam(req, "to", to))
                 return SendError(res, 400, "from and to are times in milliseconds since 1970");
               nlohmann::json segments = nlohmann::json::array(), events = nlohmann::json::array();
               if (store) {
                 for (const auto& s : store->index().Segments(camera, from, to))
                   segments.push_back(SegmentJson(s));
                 for (const auto& e : store->index().Events(camera, from, to, 1000))
                   events.push_back(EventJson(e));
               }
               nlohmann::json reply{{"camera", camera},
                                    {"recording", store != nullptr},
                                    {"segments", segments},
                                    {"events", events}};
               if (locator_ && !local) {
                 const auto missing = MergeClusterRecordings(*locator_, camera, from, to,
                                                             req.get_header_value("Authorization"),
                                                             reply["segments"], reply["events"]);
                 if (!missing.empty()) reply["members_missing"] = missing;
               }
               SendJson(res, reply);
             });
    http.Get(R"(/api/recordings/(\d{1,18})\.(avi|mp4))", [this](const httplib::Request& req,
                                                                httplib::Response& res) {
      const auto store = Store();
      const auto row =
          store ? store->index().Segment(std::stoll(req.matches[1].str())) : std::nullopt;
      if (!row) return SendError(res, 404, "no such recording");
      const std::string file = (store->root() / row->path).string();
      const std::string download =
          row->camera + "-" + std::filesystem::path(row->path).parent_path().filename().string() +
          "-" + std::filesystem::path(row->path).stem().string();
      res.set_header("Cache-Control", "no-store");
      if (req.matches[2].str() == "avi") {
        // Read as it is sent (a segment can be hundreds of megabytes), with
        // ranges for players that seek; what is written meanwhile waits for the next request.
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (ec || !*in) return SendError(res, 404, "the recording's file is gone");
        res.set_header("Content-Disposition", "attachment; filename=\"" + download + ".avi\"");
        res.set_content_provider(static_cast<size_t>(size), "video/x-msvideo",
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                   char chunk[64 * 1024];
                                   const size_t n = std::min(length, sizeof chunk);
                                   in->seekg(static_cast<std::streamoff>(offset));
                                   if (!in->read(chunk, static_cast<std::streamsize>(n)))
                                     return false;
                                   return sink.write(chunk, n);
                                 });
        return;
      }
      // Fragmented MP4 with H.264 and AAC, transcoded as it is sent, from
      // ?start=SECONDS on (the key frame before it).
      double start = 0;
      if (req.has_param("start")) {
        char* end = nullptr;
        const std::string text = req.get_param_value("start");
        start = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(start >= 0) || start > 86400)
          return SendError(res, 400, "start is the second to play from (0..86400)");
      }
      std::string error;
      std::shared_ptr<Mp4Stream> stream = Mp4Stream::Open(file, start, {}, error);
      if (!stream) return SendError(res, 500, error);
      res.set_header("Content-Disposition", "inline; filename=\"" + download + ".mp4\"");
      // The whole stream, whatever range a player asks for: a stream made
      // as it is sent has no byte offsets to seek to (?start= seeks).
      res.status = 200;
      res.set_chunked_content_provider(
          "video/mp4", [stream, id = row->id](size_t, httplib::DataSink& sink) {
            std::string bytes, why;
            if (!stream->Next(bytes, why)) {
              LogWarning("recording", "segment " + std::to_string(id) + " as MP4: " + why);
              return false;
            }
            if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) return false;
            if (stream->done()) sink.done();
            return true;
          });
    });
    http.AddMetrics([this](MetricsWriter& m) { WriteMetrics(m); });
  }

  void WriteMetrics(MetricsWriter& m) const {
    const auto store = Store();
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
  mutable std::mutex store_mutex_;
  std::shared_ptr<RecordingStore> store_;  // null without a recording section
  std::map<std::string, CameraRecordingConfig> applied_;
  std::mutex errors_mutex_;
  std::map<std::string, std::string> errors_;  // the cameras that cannot record, and why
};

}  // namespace

std::unique_ptr<Part> MakeRecordingPart() { return std::make_unique<RecordingPart>(); }

}  // namespace kit::gateway::recording
