#include "recording/camera_recorder.h"

#include <fstream>
#include <system_error>

#include "recording/segment_name.h"

namespace kit::gateway::recording {
namespace {

std::int64_t Us(std::chrono::microseconds d) { return d.count(); }

}  // namespace

CameraRecorder::CameraRecorder(std::string camera, CameraRecordingConfig config,
                               RecorderServices services)
    : camera_(std::move(camera)), config_(config), services_(std::move(services)) {}

CameraRecorder::~CameraRecorder() { FinishSegment(); }

void CameraRecorder::OnFormat(const MediaFormat& format) {
  if (format.width != format_.width || format.height != format_.height ||
      format.config != format_.config || format.audio != format_.audio) {
    FinishSegment();
    ring_.clear();
    ring_bytes_ = 0;
  }
  format_ = format;
}

bool CameraRecorder::WantsFrames(std::int64_t now_us) const {
  return config_.mode == RecordMode::Continuous ||
         (config_.mode == RecordMode::Events && now_us < post_until_us_);
}

void CameraRecorder::OnFrame(const MediaFrame& frame) {
  if (config_.mode == RecordMode::Off) return;
  const std::int64_t now = frame.receive_us;
  if (!unclosed_.empty()) CloseUnclosed(now);
  if (retry_at_us_ && now < *retry_at_us_) return;
  retry_at_us_.reset();

  if (file_ && !WantsFrames(now)) FinishSegment();
  if (file_) {
    if (frame.key && now - file_->first_receive_us() >= Us(config_.segment)) {
      FinishSegment();
      StartSegment(frame);
    } else {
      WriteFrame(frame);
    }
    return;
  }
  if (config_.mode == RecordMode::Continuous) {
    if (frame.key) StartSegment(frame);
    return;
  }
  KeepInRing(frame);
  if (WantsFrames(now) && !ring_.empty()) {
    std::deque<MediaFrame> ring;
    ring.swap(ring_);
    ring_bytes_ = 0;
    if (StartSegment(ring.front())) {
      for (std::size_t i = 1; i < ring.size() && file_; ++i) WriteFrame(ring[i]);
    }
  }
}

// The ring starts at the newest key frame that is at least `pre` old, so
// that it holds the pre-event time and begins where a player can.
void CameraRecorder::KeepInRing(const MediaFrame& frame) {
  if (ring_.empty() && !frame.key) return;
  ring_.push_back(frame);
  ring_bytes_ += static_cast<std::int64_t>(frame.data->size());
  auto pop_front = [this] {
    ring_bytes_ -= static_cast<std::int64_t>(ring_.front().data->size());
    ring_.pop_front();
  };
  const std::int64_t keep_from = frame.receive_us - Us(config_.pre);
  for (;;) {
    std::size_t next_key = 1;
    while (next_key < ring_.size() && !ring_[next_key].key) ++next_key;
    if (next_key >= ring_.size() || ring_[next_key].receive_us > keep_from) break;
    for (std::size_t i = 0; i < next_key; ++i) pop_front();
  }
  if (ring_bytes_ > config_.ring_limit_bytes) {
    pop_front();
    while (!ring_.empty() && !ring_.front().key) pop_front();
  }
}

void CameraRecorder::OnEvent(const EventRow& event, std::int64_t receive_us) {
  if (config_.mode == RecordMode::Events) {
    post_until_us_ = std::max(post_until_us_, receive_us + Us(config_.post));
    if (!file_ && !ring_.empty() && !(retry_at_us_ && receive_us < *retry_at_us_)) {
      std::deque<MediaFrame> ring;
      ring.swap(ring_);
      ring_bytes_ = 0;
      if (StartSegment(ring.front())) {
        for (std::size_t i = 1; i < ring.size() && file_; ++i) WriteFrame(ring[i]);
      }
    }
  }
  if (services_.index) services_.index->AddEvent(event, file_ ? segment_id_ : 0);
  if (file_) {
    // Beside the segment, so that a rebuilt index finds the event again.
    const auto log =
        services_.root / std::filesystem::path(segment_path_).parent_path() / "events.log";
    std::ofstream(log, std::ios::app) << EventLogLine(event);
  }
}

void CameraRecorder::OnStreamStopped() {
  FinishSegment();
  ring_.clear();
  ring_bytes_ = 0;
}

bool CameraRecorder::StartSegment(const MediaFrame& first) {
  std::string why;
  if (services_.has_room && !services_.has_room(why)) {
    Fail(why, first.receive_us);
    return false;
  }
  // A name already taken (a restart within the same second) moves on a second.
  WallTime start = first.wall;
  std::string path = SegmentPath(camera_, start);
  for (int i = 0; i < 10 && std::filesystem::exists(services_.root / path); ++i) {
    start += std::chrono::seconds(1);
    path = SegmentPath(camera_, start);
  }
  const std::int64_t start_ms = ToEpochMs(first.wall);
  const auto id = services_.index->BeginSegment(camera_, path, start_ms);
  if (!id) {
    Fail("recording index: " + services_.index->last_error(), first.receive_us);
    return false;
  }
  auto file = std::make_unique<SegmentFile>();
  if (!file->Open((services_.root / path).string(), format_, why)) {
    if (!services_.index->RemoveSegment(*id)) unclosed_.push_back(*id);
    Fail(why, first.receive_us);
    return false;
  }
  file_ = std::move(file);
  segment_id_ = *id;
  segment_path_ = path;
  segment_start_ms_ = start_ms;
  last_row_update_us_ = first.receive_us;
  counters_.recording = true;
  if (!counters_.error.empty()) {
    counters_.error.clear();
    if (services_.on_error) services_.on_error(camera_, "");
  }
  WriteFrame(first);
  return file_ != nullptr;
}

void CameraRecorder::WriteFrame(const MediaFrame& frame) {
  std::string error;
  if (!file_->Write(frame, error)) {
    Fail(error, frame.receive_us);
    return;
  }
  if (!frame.audio) ++counters_.frames;
  if (frame.receive_us - last_row_update_us_ >= Us(kIndexUpdate)) {
    last_row_update_us_ = frame.receive_us;
    UpdateRow(false);
    std::string why;
    if (services_.has_room && !services_.has_room(why)) Fail(why, frame.receive_us);
  }
}

void CameraRecorder::CloseUnclosed(std::int64_t now_us) {
  if (now_us < next_close_us_) return;
  next_close_us_ = now_us + Us(kRetryInterval);
  std::vector<std::int64_t> still;
  for (const std::int64_t id : unclosed_) {
    const auto row = services_.index->Segment(id);
    if (row && row->open && !services_.index->CloseFromFile(*row)) still.push_back(id);
  }
  unclosed_ = std::move(still);
}

bool CameraRecorder::UpdateRow(bool finished) {
  SegmentFacts facts;
  const std::string full = (services_.root / segment_path_).string();
  std::int64_t end_ms = segment_start_ms_ + (file_ ? file_->duration().count() : 0);
  std::error_code ec;
  std::int64_t bytes = static_cast<std::int64_t>(std::filesystem::file_size(full, ec));
  if (finished && ReadSegmentFacts(full, facts)) {
    end_ms = segment_start_ms_ + facts.duration.count();
    bytes = facts.bytes;
  }
  // A refused update leaves the row open: a finished one is closed from its
  // file when the disk takes it (CloseUnclosed), or at the next start.
  return services_.index->UpdateSegment(segment_id_, end_ms, ec ? 0 : bytes, finished);
}

void CameraRecorder::FinishSegment() {
  if (!file_) return;
  std::string error;
  file_->Close(error);  // a file the disk did not let finish still plays up to its last second
  if (file_->frames() == 0) {
    if (!services_.index->RemoveSegment(segment_id_)) unclosed_.push_back(segment_id_);
    std::error_code ec;
    std::filesystem::remove(services_.root / segment_path_, ec);
  } else if (!UpdateRow(true)) {
    unclosed_.push_back(segment_id_);
  }
  file_.reset();
  counters_.recording = false;
  ++counters_.segments;
  if (services_.on_segment_closed) services_.on_segment_closed();
}

void CameraRecorder::Fail(const std::string& error, std::int64_t now_us) {
  FinishSegment();
  ring_.clear();
  ring_bytes_ = 0;
  ++counters_.errors;
  retry_at_us_ = now_us + Us(kRetryInterval);
  if (counters_.error != error) {
    counters_.error = error;
    if (services_.on_error) services_.on_error(camera_, error);
  }
}

}  // namespace kit::gateway::recording
