#pragma once
// One camera's recording, driven by its stream: frames, events and the end
// of the stream, in the order they came, on one thread (the store's worker
// for that camera). Continuous mode writes every frame; event mode keeps the
// last key-frame interval and more in a memory ring and writes from the ring
// when an event comes, up to the post-event time after the last event.
// Segments start at key frames and last about `segment` each. Times come
// from the frames themselves, so tests drive it with their own clock.
//
// The files and their index are the segment store's; what the recorder's
// owner reports (an error, a recovery, a segment finished) it reads from
// counters() after each call.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/media_frame.h"
#include "recording/segment_store.h"

namespace kit::gateway::recording {

enum class RecordMode { Off, Continuous, Events };

struct CameraRecordingConfig {
  RecordMode mode = RecordMode::Off;
  std::chrono::seconds pre{5};
  std::chrono::seconds post{10};
  std::chrono::minutes segment{10};
  std::int64_t ring_limit_bytes = 32 << 20;  // the pre-event ring's memory at most
  bool operator==(const CameraRecordingConfig&) const = default;
};

struct RecorderCounters {
  std::int64_t segments = 0;  // finished
  std::int64_t frames = 0;    // written
  std::int64_t errors = 0;
  bool recording = false;
  std::string error;  // the current error, empty when fine
};

class CameraRecorder {
 public:
  // How often an open segment's row follows the file, and how often a
  // stopped recorder looks for room again.
  static constexpr std::chrono::seconds kIndexUpdate{5};
  static constexpr std::chrono::seconds kRetryInterval{5};

  CameraRecorder(std::string camera, CameraRecordingConfig config, SegmentStore& store);
  ~CameraRecorder();  // finishes the open segment

  void OnFormat(const MediaFormat& format);
  void OnFrame(const MediaFrame& frame);
  // `receive_us` on the frames' clock.
  void OnEvent(const EventRow& event, std::int64_t receive_us);
  void OnStreamStopped();

  const RecorderCounters& counters() const { return counters_; }
  const std::string& camera() const { return camera_; }

 private:
  void KeepInRing(const MediaFrame& frame);
  void WriteRing();
  bool StartSegment(const MediaFrame& first);
  void WriteFrame(const MediaFrame& frame);
  void FinishSegment();
  void Fail(const std::string& error, std::int64_t now_us);
  // Rows of finished segments whose last update the disk refused: closed
  // from their files once it takes them, at most every kRetryInterval.
  void CloseUnclosed(std::int64_t now_us);
  bool WantsFrames(std::int64_t now_us) const;

  const std::string camera_;
  const CameraRecordingConfig config_;
  SegmentStore& store_;
  MediaFormat format_;
  std::deque<MediaFrame> ring_;
  std::int64_t ring_bytes_ = 0;
  std::optional<OpenSegment> segment_;
  std::int64_t last_row_update_us_ = 0;
  std::int64_t post_until_us_ = INT64_MIN;
  std::optional<std::int64_t> retry_at_us_;  // stopped on an error until then
  bool unclosed_ = false;                    // see CloseUnclosed
  std::int64_t next_close_us_ = 0;
  RecorderCounters counters_;
};

}  // namespace kit::gateway::recording
