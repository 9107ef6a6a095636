#include "foundation/date_time.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/calendar.h"
#include "foundation/date_order.h"
#include "foundation/reports.h"
#include "foundation/strings.h"
#include "kernel/local_time.h"

namespace stravo {
namespace {

constexpr int32_t kMaxGap = 199;
constexpr int kTextBufferSize = 300;
constexpr double kMillisecondsPerDay = 86400000.0;

constexpr char kYearFirstFormat[] = "%04d/%02d/%02d";
constexpr char kYearLastFormat[] = "%02d/%02d/%04d";
constexpr char kTimeFormat[] = "%02d:%02d:%02d";
constexpr char kStampFormat[] = "%s%s%s";
constexpr char kStampMsFormat[] = "%s%s%02d:%02d:%02d:%03d";
constexpr char kRangeMessage[] = "Subtract %s to %s exceed range!\n";

// Computed in double, as are the day differences, so that the sum in MillisecondsSince cannot
// overflow before its range check.
double MillisecondOfDay(const DateTime& t) {
  return t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond;
}

// gap blanks, or a program_bug when the gap is out of range.
void Blanks(char (&blanks)[kMaxGap + 1], int32_t gap) {
  // The check must come before the memset: blanks has room for 199 characters and the terminator.
  if (gap < 0 || gap > kMaxGap) program_bug(__FILE__, __LINE__);
  std::memset(blanks, ' ', static_cast<size_t>(gap));
  blanks[gap] = '\0';
}

}  // namespace

DateTime::DateTime(bool now) {
  if (now) SetNow();
}

void DateTime::SetNow() {
  // Read once, so that all fields belong to the same moment; the year and month are then shifted
  // to the 1900-based and 0-based counts used here.
  const kit::platform::LocalTime now = kit::platform::LocalTimeNow();
  year = now.year - 1900;
  month = now.month - 1;
  day = now.day;
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  millisecond = now.millisecond;
  weekday = now.weekday;
}

char* DateTime::DateText(char* buffer, int32_t size) const {
  char text[kTextBufferSize];
  const int full_year = year + 1900;
  const int month_1 = month + 1;
  switch (CurrentDateOrder()) {
    case kDateOrderDayMonthYear:
      std::snprintf(text, sizeof text, kYearLastFormat, day, month_1, full_year);
      break;
    case kDateOrderMonthDayYear:
      std::snprintf(text, sizeof text, kYearLastFormat, month_1, day, full_year);
      break;
    default: std::snprintf(text, sizeof text, kYearFirstFormat, full_year, month_1, day); break;
  }
  return StrCopy(buffer, text, size);
}

char* DateTime::TimeText(char* buffer, int32_t size) const {
  char text[kTextBufferSize];
  std::snprintf(text, sizeof text, kTimeFormat, hour, minute, second);
  return StrCopy(buffer, text, size);
}

char* DateTime::StampText(char* buffer, int32_t size, int32_t gap) const {
  char blanks[kMaxGap + 1];
  Blanks(blanks, gap);
  char date[kTextBufferSize];
  char time[kTextBufferSize];
  // Room for two full parts and the widest gap, so the joined text is not cut before StrCopy
  // applies the caller's size.
  char text[kTextBufferSize * 2 + kMaxGap + 1];
  std::snprintf(text, sizeof text, kStampFormat, DateText(date, sizeof date), blanks,
                TimeText(time, sizeof time));
  return StrCopy(buffer, text, size);
}

char* DateTime::StampTextMs(char* buffer, int32_t size, int32_t gap) const {
  char blanks[kMaxGap + 1];
  Blanks(blanks, gap);
  char date[kTextBufferSize];
  char text[kTextBufferSize * 2 + kMaxGap + 1];
  std::snprintf(text, sizeof text, kStampMsFormat, DateText(date, sizeof date), blanks, hour,
                minute, second, millisecond);
  return StrCopy(buffer, text, size);
}

int32_t DateTime::MillisecondsSince(const DateTime& earlier) const {
  const double days = static_cast<double>(DayNumber(year, month, day)) -
                      static_cast<double>(DayNumber(earlier.year, earlier.month, earlier.day));
  const double difference =
      days * kMillisecondsPerDay + (MillisecondOfDay(*this) - MillisecondOfDay(earlier));
  if (difference < -2147483648.0 || difference > 2147483647.0) {
    char later_text[kTextBufferSize];
    char earlier_text[kTextBufferSize];
    Trace(TraceTopic::kFault, kRangeMessage, StampTextMs(later_text, sizeof later_text, 1),
          earlier.StampTextMs(earlier_text, sizeof earlier_text, 1));
  }
  // Through 64 bits to the low 32 bits; the days of 32-bit years keep the
  // value well inside the 64-bit range.
  const int64_t wide = static_cast<int64_t>(std::trunc(difference));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

}  // namespace stravo
