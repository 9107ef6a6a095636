#pragma once
// The store: a folder of segments with its index beside it, one recorder per
// camera on a worker thread of its own, and the retention. The camera's
// listeners hand frames and events in through the On* calls, which only
// queue (they never block a camera's thread); a queue that grows past its
// limit drops frames up to the next key frame and counts them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recording/camera_recorder.h"
#include "recording/recording_index.h"
#include "recording/retention.h"

namespace kit::gateway::recording {

struct StoreConfig {
  std::filesystem::path root;
  std::filesystem::path index_file;  // empty: ROOT.sqlite3 beside the folder
  RetentionPolicy retention;
  std::int64_t min_free_bytes = 256ll << 20;  // below this a recorder stops with "disk full"
  std::chrono::seconds sweep_interval{60};
  std::int64_t queue_limit_bytes = 16 << 20;  // per camera
  // Test seam: free bytes on the store's file system.
  std::function<std::int64_t(const std::filesystem::path&)> free_bytes;
};

struct RecorderStatus {
  RecordMode mode = RecordMode::Off;
  RecorderCounters counters;
  std::int64_t dropped_frames = 0;
};

class RecordingStore {
 public:
  // The error hook: a camera's recorder stopped (error) or recovered (empty).
  using ErrorHook = std::function<void(const std::string& camera, const std::string& error)>;

  static std::unique_ptr<RecordingStore> Open(StoreConfig config, std::string& error);
  ~RecordingStore();  // finishes every open segment
  RecordingStore(const RecordingStore&) = delete;
  RecordingStore& operator=(const RecordingStore&) = delete;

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

  RecordingIndex& index() { return *index_; }
  const std::filesystem::path& root() const { return config_.root; }
  std::map<std::string, RecorderStatus> Status() const;
  // What the retention removed since the store opened.
  std::int64_t removed_segments() const { return removed_segments_.load(); }
  std::int64_t removed_bytes() const { return removed_bytes_.load(); }

 private:
  class Worker;
  explicit RecordingStore(StoreConfig config);
  bool HasRoom(std::string& why) const;
  void ReportError(const std::string& camera, const std::string& error);
  void SweepLoop();
  void RequestSweep();

  StoreConfig config_;
  std::unique_ptr<RecordingIndex> index_;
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
