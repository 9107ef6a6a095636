// DateTime, its texts, the calendar arithmetic and the date order.
#include <string>

#include <gtest/gtest.h>

#include "foundation/calendar.h"
#include "foundation/date_order.h"
#include "foundation/date_time.h"

namespace {

using namespace stravo;

// Takes the year as written and a month from 1 to 12, but stores them as DateTime keeps them, as
// years since 1900 and a month from 0: At(2007, 12, 31, ...) sets year 107 and month 11. The
// weekday is left as DateTime(false) made it.
DateTime At(int full_year, int month_1, int day, int hour, int minute, int second, int ms) {
  DateTime t(false);
  t.year = full_year - 1900;
  t.month = month_1 - 1;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = ms;
  return t;
}

// DaysInMonth and DaysInYear take years since 1900 and months from 0, so (100, 1) is February
// 2000, while IsLeapYear takes the full year. The century years are the edge cases: 1900 and 2100
// are common years, 2000 is a leap year.
TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_EQ(DaysInMonth(0, 1), 28);    // 1900
  EXPECT_EQ(DaysInMonth(100, 1), 29);  // 2000
  EXPECT_EQ(DaysInMonth(200, 1), 28);  // 2100
  EXPECT_EQ(DaysInMonth(108, 1), 29);  // 2008
  EXPECT_EQ(DaysInMonth(107, 1), 28);
  const int expected[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 0; month < 12; ++month)
    EXPECT_EQ(DaysInMonth(107, month), expected[month]) << month;
  EXPECT_EQ(DaysInYear(0), 365);
  EXPECT_EQ(DaysInYear(100), 366);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2004));
}

TEST(Calendar, DayNumberCountsFromTheFirstOf1900) {
  EXPECT_EQ(DayNumber(0, 0, 1), 0);
  EXPECT_EQ(DayNumber(0, 11, 31), 364);
  EXPECT_EQ(DayNumber(1, 0, 1), 365);
  // 70 years of 365 days make 25550, and the 17 leap years from 1904 to 1968 add one day each.
  EXPECT_EQ(DayNumber(70, 0, 1), 25567);  // 1970-01-01
  // The step from 28 February to 1 March is two days here because 2008 has a 29 February.
  EXPECT_EQ(DayNumber(108, 2, 1) - DayNumber(108, 1, 28), 2);
  EXPECT_EQ(DayNumber(100, 2, 1) - DayNumber(100, 1, 1), 29);
  // The sum over whole years, as a loop would make it.
  int days = 0;
  // Runs over 1900 to 2029, so it passes both the common year 1900 and the leap year 2000. The
  // check comes before the addition, because days must hold only the years before y.
  for (int y = 0; y < 130; ++y) {
    EXPECT_EQ(DayNumber(y, 0, 1), days) << y;
    days += DaysInYear(y);
  }
}

TEST(CalendarDeathTest, MonthOutOfRangeIsAProgramBug) {
  // Month 12 is the first value past December, as months count from 0. EXPECT_EXIT runs the call
  // in a child process, so the exit does not end the test run.
  EXPECT_EXIT(DaysInMonth(100, 12), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(DayNumber(100, -1, 1), testing::ExitedWithCode(1), "");
}

TEST(MillisecondsSince, CountsAcrossDaysAndMonths) {
  // The expected values are signed milliseconds, later minus earlier, negative when the arguments
  // are the wrong way round. In the first row 100 ms remain before midnight and 100 ms follow it,
  // which makes 200.
  struct Case {
    const char* name;
    DateTime later, earlier;
    int32_t expected;
  } cases[] = {
      {"across midnight", At(2007, 12, 31, 0, 0, 0, 100), At(2007, 12, 30, 23, 59, 59, 900), 200},
      {"across the year", At(2008, 1, 1, 0, 0, 0, 100), At(2007, 12, 31, 23, 59, 59, 900), 200},
      {"29 February 2008", At(2008, 3, 1, 0, 0, 0, 0), At(2008, 2, 28, 0, 0, 0, 0), 2 * 86400000},
      {"February 2007", At(2007, 3, 1, 0, 0, 0, 0), At(2007, 2, 28, 0, 0, 0, 0), 86400000},
      {"backwards", At(2007, 5, 5, 10, 0, 0, 0), At(2007, 5, 5, 10, 0, 1, 500), -1500},
      {"same", At(2007, 5, 5, 10, 0, 0, 0), At(2007, 5, 5, 10, 0, 0, 0), 0},
      {"24 days", At(2007, 1, 25, 0, 0, 0, 0), At(2007, 1, 1, 0, 0, 0, 0), 24 * 86400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.later.MillisecondsSince(c.earlier), c.expected);
  }
}

TEST(MillisecondsSince, OutOfRangeIsReportedAndCut) {
  // The report prints both dates in the current process-wide order, so the order is fixed before
  // the exact text is compared.
  SetDateOrder(kDateOrderYearMonthDay);
  const DateTime later = At(2007, 3, 1, 0, 0, 0, 0);
  const DateTime earlier = At(2007, 1, 1, 0, 0, 0, 0);  // 59 days: beyond 2^31 ms
  testing::internal::CaptureStdout();
  const int32_t result = later.MillisecondsSince(earlier);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Subtract 2007/03/01 00:00:00:000 to 2007/01/01 00:00:00:000 exceed range!\n");
  const int64_t full = int64_t{59} * 86400000;
  // 59 days are 5097600000 ms. Keeping the low 32 bits subtracts 4294967296 and leaves 802632704,
  // a positive number that looks valid, so only the printed line tells the caller about the
  // overflow.
  EXPECT_EQ(result, static_cast<int32_t>(static_cast<uint32_t>(full)));

  testing::internal::CaptureStdout();
  // 24 is the largest number of whole days that fits: 2073600000 is below 2147483647, while 25
  // days would be 2160000000. Nothing may be printed within the range.
  EXPECT_EQ(At(2007, 1, 25, 0, 0, 0, 0).MillisecondsSince(At(2007, 1, 1, 0, 0, 0, 0)), 2073600000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DateTime, OriginAndNow) {
  const DateTime origin(false);
  EXPECT_EQ(origin.year, 0);
  EXPECT_EQ(origin.month, 0);
  EXPECT_EQ(origin.day, 1);
  EXPECT_EQ(origin.hour + origin.minute + origin.second + origin.millisecond + origin.weekday, 0);
  const DateTime now(true);
  // Years count from 1900, so this only asks for a clock set to 2000 or later.
  EXPECT_GE(now.year, 100);
  DateTime later(true);
  // Both objects read the clock, one right after the other, so the difference must lie in the
  // first second.
  EXPECT_GE(later.MillisecondsSince(now), 0);
  EXPECT_LT(later.MillisecondsSince(now), 1000);
}

TEST(DateTime, StampsFollowTheDateOrder) {
  const DateTime t = At(2007, 12, 31, 23, 59, 59, 7);
  // The picture decides only the order of the fields. The stamps use slashes, two-digit days and
  // months and a four-digit year even for pictures such as "d.M.yyyy" or "M/d/yy".
  struct Case {
    const char* picture;
    const char* stamp;
    const char* stamp_ms;
  } cases[] = {
      {"dd/MM/yyyy", "31/12/2007 23:59:59", "31/12/2007   23:59:59:007"},
      {"M/d/yyyy", "12/31/2007 23:59:59", "12/31/2007   23:59:59:007"},
      {"yyyy-MM-dd", "2007/12/31 23:59:59", "2007/12/31   23:59:59:007"},
      {"d.M.yyyy", "31/12/2007 23:59:59", "31/12/2007   23:59:59:007"},
      {"yyyy/M/d", "2007/12/31 23:59:59", "2007/12/31   23:59:59:007"},
      {"M/d/yy", "12/31/2007 23:59:59", "12/31/2007   23:59:59:007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    SetDateOrder(DateOrderFromPicture(c.picture));
    char buffer[64];
    // The last argument is the number of spaces between date and time, 1 here and 3 in the next
    // call.
    EXPECT_STREQ(t.StampText(buffer, sizeof buffer, 1), c.stamp);
    EXPECT_STREQ(t.StampTextMs(buffer, sizeof buffer, 3), c.stamp_ms);
  }
  SetDateOrder(kDateOrderYearMonthDay);
  char buffer[64];
  EXPECT_STREQ(t.DateText(buffer, sizeof buffer), "2007/12/31");
  EXPECT_STREQ(t.TimeText(buffer, sizeof buffer), "23:59:59");
  EXPECT_STREQ(t.StampText(buffer, sizeof buffer, 0), "2007/12/3123:59:59");
  // The size counts the terminating NUL, so 8 bytes leave room for the seven characters "2007/12".
  EXPECT_STREQ(t.StampText(buffer, 8, 1), "2007/12");
  char wide[256];
  // 199 is the widest gap accepted, since 200 ends the process. The text is then 217 characters
  // long and needs the larger buffer.
  EXPECT_EQ(std::string(t.StampText(wide, sizeof wide, 199)).size(), 10u + 199u + 8u);
  EXPECT_STREQ(At(1999, 1, 2, 3, 4, 5, 6).StampText(buffer, sizeof buffer, 1),
               "1999/01/02 03:04:05");
}

TEST(DateTimeDeathTest, GapOutOfRangeIsAProgramBug) {
  const DateTime t(false);
  char buffer[64];
  EXPECT_EXIT(t.StampText(buffer, sizeof buffer, 200), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(t.StampTextMs(buffer, sizeof buffer, -1), testing::ExitedWithCode(1), "");
}

// The rows fit one reading: y before M gives year first, otherwise d before M gives day first,
// otherwise month first. A missing letter counts as standing at the front, so "d/M" is year first,
// and the place of d does not matter once the year leads, as in "yy/d/M".
TEST(DateOrder, PicturesOfTheUsersShortDate) {
  EXPECT_EQ(DateOrderFromPicture("d.M.yyyy"), kDateOrderDayMonthYear);
  EXPECT_EQ(DateOrderFromPicture("yyyy/M/d"), kDateOrderYearMonthDay);
  EXPECT_EQ(DateOrderFromPicture("M/d/yy"), kDateOrderMonthDayYear);
  EXPECT_EQ(DateOrderFromPicture("yy/d/M"), kDateOrderYearMonthDay);
  EXPECT_EQ(DateOrderFromPicture("d/yyyy/M"), kDateOrderYearMonthDay);
  EXPECT_EQ(DateOrderFromPicture("M/yyyy"), kDateOrderDayMonthYear);  // no d: first of all
  EXPECT_EQ(DateOrderFromPicture("d/M"), kDateOrderYearMonthDay);
  EXPECT_EQ(DateOrderFromPicture(""), kDateOrderYearMonthDay);
}

}  // namespace
