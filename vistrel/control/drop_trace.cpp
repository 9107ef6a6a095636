#include "control/drop_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/clocks.h"
#include "vistrel.h"

namespace vistrel {
namespace {

// The host's callback; the lock guards the pair and is held while the
// callback runs. Never destroyed: the controls' threads may trace at exit.
struct HostTrace {
  std::mutex mutex;
  VistrelTraceCallback callback = nullptr;
  void* context = nullptr;
};
HostTrace& TheHostTrace() {
  static HostTrace* const trace = new HostTrace;
  return *trace;
}

}  // namespace

bool DropTraceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VISTREL_TRACE_DROPS");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return enabled;
}

bool DropTraceLimiter::Admit(int64_t now_ms, uint64_t count, uint64_t* held_back) {
  // The INT64_MIN test comes first because subtracting that start value would overflow.
  if (window_start_ms_ == INT64_MIN || now_ms - window_start_ms_ >= kWindowMs) {
    window_start_ms_ = now_ms;
    lines_in_window_ = 0;
  }
  if (lines_in_window_ >= kLinesPerWindow) {
    // Sums frames, not calls: after five lines, refused drops of 3 and 1 make the next admitted
    // line end in "(and 4 more)".
    held_back_ += count;
    return false;
  }
  ++lines_in_window_;
  *held_back = held_back_;
  // The total passes to the caller once, then starts again from zero.
  held_back_ = 0;
  return true;
}

void TraceDrop(DropTraceLimiter& limiter, const char* what, const char* detail, uint64_t count) {
  HostTrace& host = TheHostTrace();
  bool to_host;
  {
    std::lock_guard lock(host.mutex);
    to_host = host.callback != nullptr;
  }
  if (!to_host && !DropTraceEnabled()) return;
  // Limiters are shared by the threads of every control in the process.
  static std::mutex mutex;
  uint64_t held_back = 0;
  {
    std::lock_guard lock(mutex);
    if (!limiter.Admit(kit::platform::MonotonicMilliseconds(), count, &held_back)) return;
  }
  char more[48] = "";
  if (held_back > 0)
    std::snprintf(more, sizeof more, " (and %llu more)",
                  static_cast<unsigned long long>(held_back));
  char frames[40] = "";
  if (count > 1)
    std::snprintf(frames, sizeof frames, " (%llu frames)", static_cast<unsigned long long>(count));
  char line[512];
  std::snprintf(line, sizeof line, "%s: %s%s%s", what, detail, frames, more);
  {
    std::lock_guard lock(host.mutex);
    if (host.callback != nullptr) {
      host.callback(host.context, line);
      return;
    }
  }
  if (DropTraceEnabled()) std::fprintf(stderr, "vistrel: %s\n", line);
}

}  // namespace vistrel

extern "C" VISTREL_API void VistrelSetTraceCallback(VistrelTraceCallback callback, void* context) {
  vistrel::HostTrace& host = vistrel::TheHostTrace();
  std::lock_guard lock(host.mutex);
  host.callback = callback;
  host.context = context;
}
