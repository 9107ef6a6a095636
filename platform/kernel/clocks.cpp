/*
 * Takes both time readings from CLOCK_MONOTONIC through one helper, as nanosecond ticks or whole
 * milliseconds. Seconds are widened to 64 bits before multiplying, so a narrower time_t cannot
 * overflow.
 */
#include "kernel/clocks.h"

#include <ctime>

namespace kit::platform {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

int64_t PerformanceCounter() {
  const timespec now = MonotonicNow();
  return int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

int64_t PerformanceFrequency() { return kNanosecondsPerSecond; }

int64_t MonotonicMilliseconds() {
  const timespec now = MonotonicNow();
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kit::platform
