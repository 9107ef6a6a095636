/*
 * Works out whether dates are written day, month or year first and keeps the answer in one
 * process-wide atomic. DetectDateOrder feeds the user's short date format through the picture
 * parser and stores the result for CurrentDateOrder.
 */
#include "foundation/date_order.h"

#include <atomic>
#include <cstring>

#include "kernel/date_format.h"

namespace stravo {
namespace {

std::atomic<int32_t> g_date_order{kDateOrderYearMonthDay};

// Position of the first letter, or -1 (before everything) when absent.
long FirstPosition(const char* picture, char letter) {
  const char* found = std::strchr(picture, letter);
  return found ? found - picture : -1;
}

}  // namespace

DateOrder DateOrderFromPicture(const char* picture) {
  if (!picture) return kDateOrderYearMonthDay;
  const long year = FirstPosition(picture, 'y');
  const long month = FirstPosition(picture, 'M');
  const long day = FirstPosition(picture, 'd');
  // With -1 for a missing letter, "MM/yyyy" compares as -1 < 0 < 3 and counts as day-month-year.
  if (day < month && month < year) return kDateOrderDayMonthYear;
  if (month < day && day < year) return kDateOrderMonthDayYear;
  return kDateOrderYearMonthDay;
}

void DetectDateOrder() {
  SetDateOrder(DateOrderFromPicture(kit::platform::UserShortDateFormat().c_str()));
}

DateOrder CurrentDateOrder() {
  return static_cast<DateOrder>(g_date_order.load(std::memory_order_relaxed));
}

// Relaxed order is enough, since no other data is published through this value.
void SetDateOrder(DateOrder order) { g_date_order.store(order, std::memory_order_relaxed); }

}  // namespace stravo
