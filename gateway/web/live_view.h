#pragma once
// Live pictures for the console: a camera's frames are decoded (by Nuvadec,
// as the control decodes them) only while someone watches it, on a thread
// of that camera's own; each watcher takes the newest picture at its own
// pace and size. Frames come from the hub's listener calls, which only copy
// into a short queue; a decoder that falls behind drops up to the next key
// frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_listener.h"

namespace kit::gateway::web {

struct LivePicture {
  std::shared_ptr<const std::vector<std::uint8_t>> bgr;  // bottom-up, rows padded to 4 bytes
  int width = 0;
  int height = 0;
  int stride = 0;
  std::uint64_t sequence = 0;
};

class LiveViews : public CameraListener {
 public:
  class Decoder;
  // Held by a watcher; while any is held for a camera, its frames decode.
  class Watch {
   public:
    ~Watch();
    // The newest picture after `after`, waiting up to `wait`.
    std::optional<LivePicture> Next(std::uint64_t after, std::chrono::milliseconds wait);

   private:
    friend class LiveViews;
    Watch(LiveViews& owner, std::string camera, std::shared_ptr<Decoder> decoder);
    LiveViews& owner_;
    std::string camera_;
    std::shared_ptr<Decoder> decoder_;
  };

  // A camera's decoding goes on this long after its last watcher left, so
  // that viewers fetching one picture at a time keep it warm.
  static constexpr std::chrono::seconds kLinger{5};

  LiveViews();
  ~LiveViews() override;

  std::unique_ptr<Watch> Open(const std::string& camera);
  // Every watcher waiting for a picture returns at once, now and from now
  // on (shutdown: the HTTP server waits for its streams).
  void WakeAll();
  // Cameras being decoded now.
  std::size_t decoding() const;

  void OnStreamStarted(const std::string& camera, const CameraStream& stream) override;
  void OnVideoFrame(const std::string& camera, const VideoFrame& frame) override;
  void OnCameraRemoved(const std::string& camera) override;

 private:
  void Release(const std::string& camera);
  void Reap();

  mutable std::shared_mutex mutex_;  // the maps; listener calls take it shared
  std::map<std::string, CameraStream> streams_;
  struct Entry {
    std::shared_ptr<Decoder> decoder;
    int watchers = 0;
    std::chrono::steady_clock::time_point idle_since;  // when the last watcher left
  };
  std::map<std::string, Entry> decoders_;
  bool woken_ = false;  // WakeAll was called

  std::mutex reaper_mutex_;  // the reaper's stop flag
  std::condition_variable reaper_wake_;
  bool stopping_ = false;
  std::thread reaper_;  // ends decoders idle for kLinger
};

}  // namespace kit::gateway::web
