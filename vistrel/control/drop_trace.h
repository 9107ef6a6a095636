#pragma once
// The drop trace: with VISTREL_TRACE_DROPS set (to anything but "0" or
// empty), each dropped frame or caught exception writes one line to
// standard error, "vistrel: <what>: <detail>"; with a host's callback
// (VistrelSetTraceCallback) the line "<what>: <detail>" goes to it instead,
// set or not. At most a few lines a second per kind of drop are written;
// the rest are summed into the next line ("... (and N more)"), so a broken
// stream cannot flood the log.
#include <cstdint>

namespace vistrel {

// Read once per process.
bool DropTraceEnabled();

// Rate limit of one kind of drop: Admit says whether a line may be written
// now, and how many were held back since the last one.
class DropTraceLimiter {
 public:
  static constexpr int64_t kWindowMs = 1000;
  static constexpr int kLinesPerWindow = 5;

  // now_ms: a monotonic time; a seam for tests.
  bool Admit(int64_t now_ms, uint64_t count, uint64_t* held_back);

 private:
  int64_t window_start_ms_ = INT64_MIN;
  int lines_in_window_ = 0;
  uint64_t held_back_ = 0;
};

// Writes the line if the trace is on (or a callback takes it) and the
// limiter of that kind admits it.
void TraceDrop(DropTraceLimiter& limiter, const char* what, const char* detail, uint64_t count);

}  // namespace vistrel
