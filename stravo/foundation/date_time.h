#pragma once
// A local calendar time with milliseconds, its text forms for log stamps,
// and the millisecond difference between two of them.
//
// DateTime follows the wall clock, which jumps when the clock is set or at
// a daylight-saving change; for intervals that must not jump use
// MonotonicTime (foundation/monotonic_time.h).
#include <cstdint>

namespace stravo {

struct DateTime {
  int32_t year = 0;         // years since 1900
  int32_t month = 0;        // 0 = January ... 11 = December
  int32_t day = 1;          // 1 ... 31
  int32_t hour = 0;         // 0 ... 23
  int32_t minute = 0;       // 0 ... 59
  int32_t second = 0;       // 0 ... 59
  int32_t millisecond = 0;  // 0 ... 999
  int32_t weekday = 0;      // 0 = Sunday ... 6 = Saturday

  // now: the current local time; otherwise 1900-01-01 00:00:00.000.
  explicit DateTime(bool now = false);

  // Reads the system time with milliseconds as local time.
  void SetNow();

  // The date in the library's date order (foundation/date_order.h), the
  // month 1-based and the year in full. Each text call returns buffer.
  char* DateText(char* buffer, int32_t size) const;
  // "%02d:%02d:%02d", 24-hour.
  char* TimeText(char* buffer, int32_t size) const;
  // Date, gap blanks (0 ... 199, else program_bug), time.
  char* StampText(char* buffer, int32_t size, int32_t gap) const;
  // As StampText with the time as "%02d:%02d:%02d:%03d".
  char* StampTextMs(char* buffer, int32_t size, int32_t gap) const;

  // Signed milliseconds from earlier to this. A difference outside the
  // 32-bit range is reported on standard output and returned cut to its low
  // 32 bits.
  int32_t MillisecondsSince(const DateTime& earlier) const;
};

}  // namespace stravo
