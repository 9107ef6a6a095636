#pragma once
// The library-wide date order that stamps follow. It is detected once while
// the library loads, before any of its threads exist, and only read after.
#include <cstdint>

namespace stravo {

enum DateOrder : int32_t {
  kDateOrderYearMonthDay = 0,  // "%04d/%02d/%02d", the default
  kDateOrderDayMonthYear = 1,  // "%02d/%02d/%04d"
  kDateOrderMonthDayYear = 2,  // "%02d/%02d/%04d"
};

// The order of a date picture such as "dd/MM/yyyy" or "M/d/yy": where its
// first d, M and y stand (a missing letter counts as first of all). Day
// before month before year gives day-month-year; month before day before
// year gives month-day-year; anything else year-month-day.
DateOrder DateOrderFromPicture(const char* picture);

// Sets the library's order from the user's short date format.
void DetectDateOrder();

DateOrder CurrentDateOrder();
void SetDateOrder(DateOrder order);

}  // namespace stravo
