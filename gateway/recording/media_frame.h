#pragma once
// What the recorder keeps of a camera's stream: the stream's format and its
// compressed video frames, shared between the pre-event ring, the writer's
// queue and the file without copies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "recording/segment_name.h"

namespace kit::gateway::recording {

using Bytes = std::vector<std::uint8_t>;

struct StreamFormat {
  int width = 0;
  int height = 0;
  Bytes config;  // the MPEG-4 headers (VOS/VO/VOL) a player needs before a key frame
};

struct VideoFrame {
  std::shared_ptr<const Bytes> data;
  bool key = false;
  std::int64_t receive_us = 0;  // monotonic receive time, as the camera reports it
  WallTime wall;                // when it came, on the wall clock (names, the index)
};

}  // namespace kit::gateway::recording
