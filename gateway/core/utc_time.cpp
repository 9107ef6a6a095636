/*
 * Turns a time point into text by splitting it into whole seconds, which gmtime_r breaks down into
 * a UTC date, and the milliseconds left over.
 */
#include "core/utc_time.h"

#include <cstdio>
#include <ctime>

namespace kit::gateway {

std::string UtcTimeText(std::chrono::system_clock::time_point time, UtcDigits digits) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // floor, not a cast towards zero, keeps the rest from being negative before 1970: -0.25 s gives
  // -1 s and 750 ms.
  const auto secs = floor<seconds>(since);
  const auto millis = duration_cast<milliseconds>(since - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  const int n =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (digits == UtcDigits::Millis)
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
  else
    std::snprintf(text + n, sizeof text - n, "Z");
  return text;
}

}  // namespace kit::gateway
