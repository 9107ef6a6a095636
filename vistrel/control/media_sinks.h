#pragma once
// The host's media sinks of one control, and the stream as they see it: a
// stream starts with its first key frame after a connect or a restart
// (OnStreamStarted with the configuration that key frame begins with) and
// stops when the host disconnects, the server is lost or the configuration
// changes. Frames before the start reach no sink.
//
// Threads: frames and stream events are dispatched on the fetch thread
// (Stopped(0) on the host's thread once the fetch thread has ended),
// pictures on the display thread, each under a lock of its own that
// RemoveSink takes too, so that a removed sink is never called again.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vistrel_media.h"

namespace vistrel {

class MediaSinks {
 public:
  struct StreamFormat {
    int32_t width, height, audio_format, bit_rate;
  };

  bool Add(IZelVSMediaSink* sink);
  // False for a sink that was not added. Never from inside a callback of
  // this object (InCallback): it would wait for itself.
  bool Remove(IZelVSMediaSink* sink);
  bool empty() const { return count_ == 0; }
  // RemoveSink called from one of this object's callbacks.
  bool InCallback() const;

  // Fetch thread. Video: starts the stream at a key frame, restarts it when
  // a key frame's configuration or the picture size changed. True when this
  // frame started a stream.
  bool Video(const uint8_t* data, int32_t size, bool key, const StreamFormat& format,
             int64_t receive_time_us);
  void Audio(const uint8_t* data, int32_t size, int32_t sample_rate, int64_t receive_time_us);
  // The stream ended with `code`; nothing if none had started.
  void Stop(short code);
  // Display thread.
  void Picture(const ZelVSPicture& picture);

 private:
  void Start(const uint8_t* config, int32_t config_size, const StreamFormat& format);

  mutable std::mutex frame_mutex_;    // the list as the fetch thread walks it, and the stream state
  mutable std::mutex picture_mutex_;  // the list as the display thread walks it
  std::vector<IZelVSMediaSink*> sinks_;
  std::atomic<size_t> count_{0};

  bool streaming_ = false;
  std::vector<uint8_t> config_;
  StreamFormat format_{};
};

// The clock of the frames' and pictures' times: CLOCK_MONOTONIC.
int64_t MonotonicMicroseconds();

// The configuration a key frame begins with: everything before its first
// video object plane (start code 00 00 01 B6). 0 when there is none.
int32_t ConfigurationSize(const uint8_t* data, int32_t size);

}  // namespace vistrel
