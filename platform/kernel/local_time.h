#pragma once
// The system clock read with milliseconds and broken down into local time
// (the process's time zone, daylight saving included).
#include <cstdint>

namespace kit::platform {

struct LocalTime {
  int32_t year;         // full year, e.g. 2007
  int32_t month;        // 1 = January ... 12 = December
  int32_t day;          // 1 ... 31
  int32_t hour;         // 0 ... 23
  int32_t minute;       // 0 ... 59
  int32_t second;       // 0 ... 59 (a leap second reads as 59)
  int32_t millisecond;  // 0 ... 999
  int32_t weekday;      // 0 = Sunday ... 6 = Saturday
};

// Milliseconds since 1970-01-01 00:00:00 UTC by the system (wall) clock.
int64_t SystemTimeMilliseconds();

// unix_ms broken down into local time.
LocalTime ToLocalTime(int64_t unix_ms);

// ToLocalTime(SystemTimeMilliseconds()).
LocalTime LocalTimeNow();

}  // namespace kit::platform
