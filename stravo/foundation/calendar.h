#pragma once
// Gregorian calendar arithmetic. Years are counted from 1900 (0 = 1900)
// except in IsLeapYear, and months from 0 (January) to 11 (December).
#include <cstdint>

namespace stravo {

bool IsLeapYear(int32_t full_year);

// 365 or 366.
int32_t DaysInYear(int32_t year_since_1900);

// 28 ... 31; a month outside 0 ... 11 is a program_bug.
int32_t DaysInMonth(int32_t year_since_1900, int32_t month);

// Days since 1900-01-01 (day 1 ... 31 of the month); years before 1900
// count no whole years. A month outside 0 ... 11 is a program_bug.
int32_t DayNumber(int32_t year_since_1900, int32_t month, int32_t day);

}  // namespace stravo
