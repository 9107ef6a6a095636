#pragma once
// Every recording camera's recorder, each on a worker thread of its own,
// over one segment store, and the retention's sweeps of that store. The
// camera's listeners hand frames and events in through the On* calls,
// which only queue (they never block a camera's thread); a queue that
// grows past its limit drops frames up to the next key frame and counts
// them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recording/camera_recorder.h"
#include "recording/retention.h"
#include "recording/segment_store.h"

namespace kit::gateway::recording {

struct RecordersConfig {
  RetentionPolicy retention;
  std::chrono::seconds sweep_interval{60};
  std::int64_t queue_limit_bytes = 16 << 20;  // per camera
};

struct RecorderStatus {
  RecordMode mode = RecordMode::Off;
  RecorderCounters counters;
  std::int64_t dropped_frames = 0;
};

class Recorders {
 public:
  // The error hook: a camera's recorder stopped (error) or recovered (empty).
  using ErrorHook = std::function<void(const std::string& camera, const std::string& error)>;

  Recorders(std::shared_ptr<SegmentStore> store, RecordersConfig config);  // starts the sweeps
  ~Recorders();  // finishes every open segment
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;

  void set_error_hook(ErrorHook hook);

  // Adds (or replaces, finishing its segment) a camera's recorder.
  void AddCamera(const std::string& camera, const CameraRecordingConfig& config);
  void RemoveCamera(const std::string& camera);

  // From the camera's threads; they only queue.
  void OnStreamFormat(const std::string& camera, const MediaFormat& format);
  void OnVideoFrame(const std::string& camera, MediaFrame frame);
  // A block of sound (16-bit PCM), queued in order with the frames.
  void OnAudioBlock(const std::string& camera, MediaFrame block);
  void OnEvent(const std::string& camera, EventRow event, std::int64_t receive_us);
  void OnStreamStopped(const std::string& camera);

  // New limits (a reload), applied by a sweep right away.
  void set_retention(RetentionPolicy policy);
  // Runs the retention now; the ids removed.
  std::vector<std::int64_t> Sweep(std::int64_t now_ms);
  // Waits until every queue is empty and its last item handled (tests).
  void Drain();

  SegmentStore& store() { return *store_; }
  std::map<std::string, RecorderStatus> Status() const;
  // What the retention removed since the store opened.
  std::int64_t removed_segments() const { return removed_segments_.load(); }
  std::int64_t removed_bytes() const { return removed_bytes_.load(); }

 private:
  class Worker;
  void ReportError(const std::string& camera, const std::string& error);
  void SweepLoop();
  void RequestSweep();

  const std::shared_ptr<SegmentStore> store_;
  RecordersConfig config_;
  mutable std::mutex mutex_;  // the worker map
  std::map<std::string, std::unique_ptr<Worker>> workers_;
  std::mutex hook_mutex_;
  ErrorHook error_hook_;
  std::atomic<std::int64_t> removed_segments_{0};
  std::atomic<std::int64_t> removed_bytes_{0};

  std::mutex sweeping_;     // one sweep at a time; guards config_.retention
  std::mutex sweep_mutex_;  // the sweeper's wake-up
  std::condition_variable sweep_wake_;
  bool sweep_requested_ = false;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace kit::gateway::recording
