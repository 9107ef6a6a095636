/*
 * Turns calendar dates into day counts, so that two dates can be compared by subtraction.
 * DayNumber adds the whole years since 1900, the whole months before the given one and the days
 * before the given day; the leap-year test decides where a 29 February enters.
 */
#include "foundation/calendar.h"

#include "foundation/reports.h"

namespace stravo {
namespace {

constexpr int32_t kMonthsPerYear = 12;
constexpr int32_t kDaysInMonth[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before the first of each month in a common year.
constexpr int32_t kDaysBeforeMonth[kMonthsPerYear] = {0,   31,  59,  90,  120, 151,
                                                      181, 212, 243, 273, 304, 334};
constexpr int32_t kFebruary = 1;

// Leap years among the full years 1 ... year.
int64_t LeapYearsThrough(int64_t year) { return year / 4 - year / 100 + year / 400; }

void CheckMonth(int32_t month) {
  if (month < 0 || month >= kMonthsPerYear) program_bug(__FILE__, __LINE__);
}

}  // namespace

bool IsLeapYear(int32_t full_year) {
  return (full_year % 4 == 0 && full_year % 100 != 0) || full_year % 400 == 0;
}

int32_t DaysInYear(int32_t year_since_1900) {
  return IsLeapYear(year_since_1900 + 1900) ? 366 : 365;
}

int32_t DaysInMonth(int32_t year_since_1900, int32_t month) {
  CheckMonth(month);
  if (month == kFebruary && IsLeapYear(year_since_1900 + 1900)) return 29;
  return kDaysInMonth[month];
}

int32_t DayNumber(int32_t year_since_1900, int32_t month, int32_t day) {
  CheckMonth(month);
  // The whole years 1900 ... 1900 + y - 1 in closed form.
  int64_t days = 0;
  if (year_since_1900 > 0) {
    // LeapYearsThrough counts from year 1, so subtracting its value at 1899 leaves the leap days
    // since 1900. Year 100 (2000) gives 36500 + 484 - 460 = 36524.
    const int64_t last_full_year = int64_t{year_since_1900} + 1899;
    days =
        int64_t{year_since_1900} * 365 + LeapYearsThrough(last_full_year) - LeapYearsThrough(1899);
  }
  days += kDaysBeforeMonth[month];
  // The table is for a common year, and a leap day counts only from March on: 2000-03-01 is 36524
  // + 59 + 1 + 0 = 36584.
  if (month > kFebruary && IsLeapYear(year_since_1900 + 1900)) ++days;
  days += day - 1;
  return static_cast<int32_t>(days);
}

}  // namespace stravo
