#pragma once
// Where a segment lives in the store: CAMERA/YYYY-MM-DD/HH-MM-SS.avi, named
// after the local time of its first frame, and the way back from a path to
// that time (when the index is rebuilt from the files).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway::recording {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// Milliseconds since the epoch: how the index keeps times.
inline std::int64_t ToEpochMs(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "door/2026-12-24/14-05-09.avi" for a segment of camera "door" whose first
// frame came at 14:05:09 local time.
std::string SegmentPath(std::string_view camera, WallTime start);

struct ParsedSegmentPath {
  std::string camera;
  WallTime start;  // whole seconds
};
// The inverse of SegmentPath for a path relative to the store; nullopt for
// anything else (other files, other depths, impossible dates).
std::optional<ParsedSegmentPath> ParseSegmentPath(std::string_view relative);

// A camera name that is safe as one path element of the store.
bool IsStorableCameraName(std::string_view camera);

}  // namespace kit::gateway::recording
