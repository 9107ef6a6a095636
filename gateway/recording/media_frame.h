#pragma once
// What the recorder keeps of a camera's stream: the stream's format, its
// compressed video frames and its sound as PCM blocks, shared between the
// pre-event ring, the writer's queue and the file without copies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "recording/segment_name.h"

namespace kit::gateway::recording {

using Bytes = std::vector<std::uint8_t>;

struct MediaFormat {
  int width = 0;
  int height = 0;
  Bytes config;        // the MPEG-4 headers (VOS/VO/VOL) a player needs before a key frame
  bool audio = false;  // the segments get a sound track (kAudioRate Hz, 16-bit mono PCM)
};

inline constexpr int kAudioRate = 8000;

// A video frame, or with `audio` a block of sound (16-bit PCM samples), in
// the order the stream brought them.
struct MediaFrame {
  std::shared_ptr<const Bytes> data;
  bool key = false;
  std::int64_t receive_us = 0;  // monotonic receive time, as the camera reports it
  WallTime wall;                // when it came, on the wall clock (names, the index)
  bool audio = false;
};

}  // namespace kit::gateway::recording
