/*
 * Reads the wall clock in milliseconds and splits such a count into local calendar fields.
 * ToLocalTime sets the milliseconds aside first, because localtime_r works in whole seconds, and
 * adds them back to the result.
 */
#include "kernel/local_time.h"

#include <ctime>

namespace kit::platform {

int64_t SystemTimeMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

LocalTime ToLocalTime(int64_t unix_ms) {
  // Floor division keeps the milliseconds in 0 ... 999 before 1970 too.
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
  // For -1 the division gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&t, &parts);
  LocalTime result{};
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  result.millisecond = static_cast<int32_t>(millis);
  result.weekday = parts.tm_wday;
  return result;
}

LocalTime LocalTimeNow() { return ToLocalTime(SystemTimeMilliseconds()); }

}  // namespace kit::platform
