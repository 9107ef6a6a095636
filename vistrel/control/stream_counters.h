#pragma once
// What one control received and dropped, counted by its worker threads and
// read by the host at any time (IZelVSMediaTap::GetCounters). Every drop is
// also traced (drop_trace.h), so that "no picture" can be told apart from
// "pictures refused" without a debugger.
#include <atomic>
#include <cstdint>

#include "vistrel_media.h"

namespace vistrel {

// The ways a frame or a step can be lost, as the trace names them.
enum class Drop {
  kRingRefused,
  kRingFlushed,
  kDecodeFailed,
  kAudioRefused,
  kFetchException,
  kDisplayException,
  kQueueDropped,
};
inline constexpr int kDropKinds = 7;

class StreamCounters {
 public:
  using Counter = std::atomic<uint64_t>;

  Counter video_frames{0}, key_frames{0}, audio_payloads{0}, bytes{0}, stream_starts{0};
  Counter pictures_decoded{0}, pictures_drawn{0};

  // Counts `count` drops of one kind and traces them with `detail`.
  void Dropped(Drop kind, const char* detail, uint64_t count = 1);
  uint64_t dropped(Drop kind) const { return drops_[static_cast<int>(kind)]; }

  ZelVSStreamCounters Snapshot() const;

 private:
  Counter drops_[kDropKinds]{};
};

}  // namespace vistrel
