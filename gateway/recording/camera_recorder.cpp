#include "recording/camera_recorder.h"

namespace kit::gateway::recording {
namespace {

std::int64_t Us(std::chrono::microseconds d) { return d.count(); }

}  // namespace

CameraRecorder::CameraRecorder(std::string camera, CameraRecordingConfig config,
                               SegmentStore& store)
    : camera_(std::move(camera)), config_(config), store_(store) {}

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

// post_until_us_ starts at INT64_MIN, so event mode wants nothing before the first event. The end
// is exclusive: an event at 100 s with post 10 s takes a frame at 109.9 s but not one at 110 s.
bool CameraRecorder::WantsFrames(std::int64_t now_us) const {
  return config_.mode == RecordMode::Continuous ||
         (config_.mode == RecordMode::Events && now_us < post_until_us_);
}

void CameraRecorder::OnFrame(const MediaFrame& frame) {
  if (config_.mode == RecordMode::Off) return;
  const std::int64_t now = frame.receive_us;
  if (unclosed_) CloseUnclosed(now);
  if (retry_at_us_ && now < *retry_at_us_) return;
  retry_at_us_.reset();

  if (segment_ && !WantsFrames(now)) FinishSegment();
  if (segment_) {
    if (frame.key && now - segment_->file->first_receive_us() >= Us(config_.segment)) {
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
  if (WantsFrames(now) && !ring_.empty()) WriteRing();
}

// A segment from the ring's first frame on.
void CameraRecorder::WriteRing() {
  std::deque<MediaFrame> ring;
  ring.swap(ring_);
  ring_bytes_ = 0;
  if (StartSegment(ring.front())) {
    for (std::size_t i = 1; i < ring.size() && segment_; ++i) WriteFrame(ring[i]);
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
    if (!segment_ && !ring_.empty() && !(retry_at_us_ && receive_us < *retry_at_us_)) WriteRing();
  }
  store_.AddEvent(event, segment_ ? &*segment_ : nullptr);
}

void CameraRecorder::OnStreamStopped() {
  FinishSegment();
  ring_.clear();
  ring_bytes_ = 0;
}

bool CameraRecorder::StartSegment(const MediaFrame& first) {
  std::string why;
  auto segment = store_.Begin(camera_, first.wall, format_, why);
  if (!segment) {
    Fail(why, first.receive_us);
    return false;
  }
  segment_ = std::move(segment);
  last_row_update_us_ = first.receive_us;
  counters_.recording = true;
  counters_.error.clear();
  WriteFrame(first);
  return segment_.has_value();
}

void CameraRecorder::WriteFrame(const MediaFrame& frame) {
  std::string error;
  if (!segment_->file->Write(frame, error)) {
    Fail(error, frame.receive_us);
    return;
  }
  if (!frame.audio) ++counters_.frames;
  if (frame.receive_us - last_row_update_us_ >= Us(kIndexUpdate)) {
    last_row_update_us_ = frame.receive_us;
    store_.Follow(*segment_);
    if (auto why = store_.LackOfRoom()) Fail(*why, frame.receive_us);
  }
}

void CameraRecorder::CloseUnclosed(std::int64_t now_us) {
  if (now_us < next_close_us_) return;
  next_close_us_ = now_us + Us(kRetryInterval);
  unclosed_ = store_.CloseUnclosed() > 0;
}

void CameraRecorder::FinishSegment() {
  if (!segment_) return;
  if (!store_.Finish(std::move(*segment_))) unclosed_ = true;
  segment_.reset();
  counters_.recording = false;
  ++counters_.segments;
}

void CameraRecorder::Fail(const std::string& error, std::int64_t now_us) {
  FinishSegment();
  ring_.clear();
  ring_bytes_ = 0;
  ++counters_.errors;
  retry_at_us_ = now_us + Us(kRetryInterval);
  counters_.error = error;
}

}  // namespace kit::gateway::recording
