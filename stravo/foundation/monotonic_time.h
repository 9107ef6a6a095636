#pragma once
// A point on the monotonic clock, for time-outs and intervals that neither
// setting the system clock nor a daylight-saving change may move. Used like
// DateTime: note MonotonicTime::Now() at the start, later compare
// MonotonicTime::Now().MillisecondsSince(start) with the limit.
#include <cstdint>

#include "kernel/clocks.h"

namespace stravo {

class MonotonicTime {
 public:
  static MonotonicTime Now() { return MonotonicTime(kit::platform::MonotonicMilliseconds()); }

  int64_t MillisecondsSince(const MonotonicTime& earlier) const {
    return milliseconds_ - earlier.milliseconds_;
  }

  int64_t milliseconds() const { return milliseconds_; }

  // The epoch is arbitrary; only differences mean anything.
  explicit MonotonicTime(int64_t milliseconds = 0) : milliseconds_(milliseconds) {}

 private:
  int64_t milliseconds_;
};

}  // namespace stravo
