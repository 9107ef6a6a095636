// The kernel stand-ins: events, sleeping, clocks, local time, the current
// directory and the translation of the locale's date format.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/date_order.h"
#include "kernel/clocks.h"
#include "kernel/current_directory.h"
#include "kernel/date_format.h"
#include "kernel/interlocked.h"
#include "kernel/local_time.h"
#include "kernel/sleep.h"
#include "kernel/thread_name.h"
#include "scratch_dir.h"
#include "timer/waitable.h"

namespace {

using kit::platform::kInfinite;
using kit::platform::WaitableEvent;
using kit::platform::WaitForOne;

// Tests the platform layer's events, sleeping, clocks, interlocked operations, local time, date
// formats and thread names. The date tests follow one path: a strftime pattern becomes a picture,
// and the field order is read from that picture. The time zone and locale tests change environment
// variables of the whole process and leave them set, so a test that depends on either should set
// its own value.
TEST(KernelEvent, AutoResetReleasesOneWaitPerSet) {
  WaitableEvent event(/*manual_reset=*/false, /*initially_set=*/true);
  // A time-out of 0 only polls. This successful wait uses up the signal, so the next one fails.
  EXPECT_TRUE(WaitForOne(event, 0));
  EXPECT_FALSE(WaitForOne(event, 0));
  event.Set();
  event.Set();  // a set event stays one signal
  EXPECT_TRUE(WaitForOne(event, 0));
  EXPECT_FALSE(WaitForOne(event, 10));
}

TEST(KernelEvent, ManualResetStaysSetUntilReset) {
  WaitableEvent event(/*manual_reset=*/true);
  EXPECT_FALSE(WaitForOne(event, 0));
  event.Set();
  EXPECT_TRUE(WaitForOne(event, 0));
  // Returns at once because the event is still set. Had the wait before it reset the event, this
  // one would hang.
  EXPECT_TRUE(WaitForOne(event, kInfinite));
  event.Reset();
  EXPECT_FALSE(WaitForOne(event, 0));
}

TEST(KernelEvent, SetWakesAWaitingThread) {
  WaitableEvent event(/*manual_reset=*/false);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_TRUE(WaitForOne(event, kInfinite));
    woke = true;
  });
  // Gives the waiter time to block, so that woke being false means something. If the thread is
  // slow to start, Set is still not lost, because the event stays set until a wait takes it.
  kit::platform::Sleep(20);
  EXPECT_FALSE(woke);
  event.Set();
  // Joining before the last check makes sure the store to woke has happened.
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(KernelSleep, BlocksForTheInterval) {
  const int64_t start = kit::platform::MonotonicMilliseconds();
  kit::platform::Sleep(0);
  kit::platform::Sleep(30);
  // Only a lower bound is checked, since the scheduler may wake a thread late.
  EXPECT_GE(kit::platform::MonotonicMilliseconds() - start, 30);
}

// The second argument is the duration, and the call blocks for it: two beeps of 100 ms take at
// least 200 ms.
TEST(KernelSleep, BeepPausesForItsDuration) {
  const int64_t start = kit::platform::MonotonicMilliseconds();
  kit::platform::Beep(625, 100);
  kit::platform::Beep(625, 100);
  EXPECT_GE(kit::platform::MonotonicMilliseconds() - start, 200);
}

TEST(KernelClocks, PerformanceCounterAdvancesAtItsFrequency) {
  EXPECT_EQ(kit::platform::PerformanceFrequency(), 1000000000);
  const int64_t before = kit::platform::PerformanceCounter();
  kit::platform::Sleep(5);
  // The counter runs in nanoseconds, so 5 ms is 5 * 1000000000 / 1000 = 5000000 ticks.
  EXPECT_GE(kit::platform::PerformanceCounter() - before,
            5 * kit::platform::PerformanceFrequency() / 1000);
}

// Increment and decrement return the new value; the exchanging calls return the old one. The value
// runs 5, 6, 5, 9, 12, stays 12 when the comparand 7 does not match, and becomes 1 when 12 does.
TEST(KernelInterlocked, FollowsTheKernelResultConvention) {
  kit::platform::Interlocked32 value{5};
  EXPECT_EQ(kit::platform::InterlockedIncrement(value), 6);
  EXPECT_EQ(kit::platform::InterlockedDecrement(value), 5);
  EXPECT_EQ(kit::platform::InterlockedExchange(value, 9), 5);
  EXPECT_EQ(kit::platform::InterlockedExchangeAdd(value, 3), 9);
  EXPECT_EQ(kit::platform::InterlockedCompareExchange(value, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(kit::platform::InterlockedCompareExchange(value, 1, 12), 12);
  EXPECT_EQ(value.load(), 1);
}

TEST(KernelLocalTime, BreaksDownMillisecondsInTheTimeZone) {
  // The expected fields hold only in UTC; tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC0", 1);
  tzset();
  // 2008-02-29 23:59:59.250 UTC, a Friday.
  const kit::platform::LocalTime t = kit::platform::ToLocalTime(1204329599250);
  EXPECT_EQ(t.year, 2008);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.millisecond, 250);
  // Weekdays count from Sunday as 0.
  EXPECT_EQ(t.weekday, 5);
  // Before 1970 the milliseconds stay positive.
  const kit::platform::LocalTime before = kit::platform::ToLocalTime(-1);
  // One millisecond before the epoch is 23:59:59.999 on the last day of 1969. The division must
  // round down, to second -1 and 999 ms; rounding toward zero would leave -1 ms.
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.millisecond, 999);
}

TEST(KernelCurrentDirectory, IsTheScratchDirectory) {
  EXPECT_EQ(kit::platform::CurrentDirectory(), kit::test::scratch_dir());
}

// One locale pattern, the picture it becomes, and the order read from that picture. Dropped fields
// leave their separators behind, as in " dd MMM yyyy", where the weekday's space remains.
struct PatternCase {
  const char* strftime_pattern;
  const char* picture;
  stravo::DateOrder order;
};

// Locale date formats as nl_langinfo(D_FMT) gives them.
const PatternCase kPatternCases[] = {
    {"%d/%m/%Y", "dd/MM/yyyy", stravo::kDateOrderDayMonthYear},
    {"%m/%d/%y", "MM/dd/yy", stravo::kDateOrderMonthDayYear},
    {"%Y-%m-%d", "yyyy-MM-dd", stravo::kDateOrderYearMonthDay},
    {"%d.%m.%Y", "dd.MM.yyyy", stravo::kDateOrderDayMonthYear},
    {"%D", "MM/dd/yy", stravo::kDateOrderMonthDayYear},
    {"%F", "yyyy-MM-dd", stravo::kDateOrderYearMonthDay},
    {"%e/%-m/%Y", "d/MM/yyyy",  // flags ignored
     stravo::kDateOrderDayMonthYear},
    {"%Y\xEB\x85\x84 %m\xEC\x9B\x94 %d\xEC\x9D\xBC",
     "yyyy\xEB\x85\x84 MM\xEC\x9B\x94 dd\xEC\x9D\xBC", stravo::kDateOrderYearMonthDay},
    {"%d de %B de %Y", "dd  MMMM  yyyy",
     stravo::kDateOrderDayMonthYear},                                 // literal letters dropped
    {"%a %d %b %Y", " dd MMM yyyy", stravo::kDateOrderDayMonthYear},  // weekday dropped
    {"%Ey/%m/%d", "yy/MM/dd", stravo::kDateOrderYearMonthDay},
    {"%m/%Y", "MM/yyyy", stravo::kDateOrderDayMonthYear},  // no day: first of all
    {"", "", stravo::kDateOrderYearMonthDay},
};

TEST(KernelDateFormat, TranslatesLocalePatternsToPicturesAndOrders) {
  for (const PatternCase& c : kPatternCases) {
    SCOPED_TRACE(c.strftime_pattern);
    const std::string picture = kit::platform::DatePictureFromStrftime(c.strftime_pattern);
    EXPECT_EQ(picture, c.picture);
    // Uses the picture just produced, not the expected one, so both steps are tested as a chain.
    EXPECT_EQ(stravo::DateOrderFromPicture(picture.c_str()), c.order);
  }
}

TEST(KernelDateFormat, UserFormatFollowsLcTime) {
  // LC_ALL overrides LC_TIME, so the result does not depend on the locale of the machine running
  // the test.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(kit::platform::UserDatePattern(), "%m/%d/%y");
  EXPECT_EQ(kit::platform::UserShortDateFormat(), "MM/dd/yy");
  stravo::DetectDateOrder();
  EXPECT_EQ(stravo::CurrentDateOrder(), stravo::kDateOrderMonthDayYear);
  // An unknown locale falls back to the same pattern as the C locale.
  setenv("LC_ALL", "no_such_locale", 1);
  EXPECT_EQ(kit::platform::UserDatePattern(), "%m/%d/%y");
}

// A thread started by a named thread takes its starter's name and its own
// role, cut to what Linux keeps with the role whole.
TEST(ThreadName, ChildrenAreNamedAfterTheirStarterAndTheirRole) {
  // The starter's name gives way first: "frontgarden12" shrinks to "frontga" so that "/display"
  // fits in 15 bytes. A role that fills the space alone drops the starter and the slash, and is
  // then cut itself.
  struct Case {
    const char* starter;
    const char* role;
    const char* child;
  };
  const Case cases[] = {
      {"door", "recv", "door/recv"},
      {"door/recv", "fetch", "door/fetch"},  // the starter's own role is left out
      {"frontgarden12", "display", "frontga/display"},
      {"x", "averyveryverylongrole", "averyveryverylo"},
  };
  for (const Case& c : cases) {
    std::string child;
    // Each case runs on its own thread, so the test's own thread keeps its name.
    std::thread([&] {
      kit::platform::NameThisThread(c.starter);
      child = kit::platform::ChildThreadName(c.role);
    }).join();
    EXPECT_EQ(child, std::string(c.child).substr(0, kit::platform::kThreadNameBytes)) << c.starter;
    EXPECT_LE(child.size(), kit::platform::kThreadNameBytes);
  }
  std::string seen;
  std::thread([&] {
    kit::platform::NameThisThread("door/recv");
    seen = kit::platform::ThisThreadName();
  }).join();
  EXPECT_EQ(seen, "door/recv");
}

}  // namespace
