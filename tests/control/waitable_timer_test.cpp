#include "timer/waitable_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace kit::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WaitableTimer, RelativeDueTimeThenPeriodicTicks) {
  WaitableTimer timer;  // auto reset
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Set(-10000, 16));  // 1 ms, then every 16 ms
  ASSERT_TRUE(WaitForOne(timer, 1000));
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  // Consumed by the wait: not signalled again before the next period.
  EXPECT_FALSE(WaitForOne(timer, 0));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(WaitForOne(timer, 1000));
  // Six ticks take about 1 + 5 x 16 ms; never less than the grid allows.
  EXPECT_GE(Clock::now() - start, milliseconds(80));
}

TEST(WaitableTimer, MissedTicksMergeIntoOne) {
  WaitableTimer timer;
  ASSERT_TRUE(timer.Set(-10000, 5));
  std::this_thread::sleep_for(milliseconds(60));
  // Stopped, so that no fresh tick can land between the two looks; the
  // cancel leaves the signal as it was.
  timer.Cancel();
  EXPECT_TRUE(WaitForOne(timer, 0));
  EXPECT_FALSE(WaitForOne(timer, 0));
}

TEST(WaitableTimer, OneShotAndCancel) {
  WaitableTimer timer;
  ASSERT_TRUE(timer.Set(-20 * 10000, 0));
  EXPECT_TRUE(timer.IsArmed());
  ASSERT_TRUE(WaitForOne(timer, 1000));
  EXPECT_FALSE(timer.IsArmed());
  EXPECT_FALSE(WaitForOne(timer, 50));

  ASSERT_TRUE(timer.Set(-30 * 10000, 10));
  timer.Cancel();
  EXPECT_FALSE(WaitForOne(timer, 80));
  EXPECT_FALSE(timer.Set(-1, -1));
}

int ThreadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Many controls' 16 ms ticks: no thread is started for them, each keeps its
// own grid, and a destroyed timer leaves the others ticking.
TEST(WaitableTimer, ManyPeriodicTimersStartNoThread) {
  WaitableTimer first;
  ASSERT_TRUE(first.Set(-10000, 16));
  const int threads = ThreadsOfThisProcess();
  std::vector<std::unique_ptr<WaitableTimer>> timers;
  for (int i = 0; i < 32; ++i) {
    timers.push_back(std::make_unique<WaitableTimer>());
    ASSERT_TRUE(timers.back()->Set(-10000 * (1 + i % 16), 16));
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
  timers[3].reset();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < timers.size(); ++i) {
      if (timers[i]) {
        ASSERT_TRUE(WaitForOne(*timers[i], 1000)) << "timer " << i << ", round " << round;
      }
    }
  }
}

// A thread asleep until a far due time wakes at a nearer one set meanwhile.
TEST(WaitableTimer, RearmingWakesASleepingWaiter) {
  WaitableTimer timer;
  ASSERT_TRUE(timer.Set(-600 * 1000 * 10000LL, 0));  // ten minutes from now
  std::atomic<bool> fired{false};
  std::thread waiter([&] { fired = WaitForOne(timer, 5000); });
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(timer.Set(-10 * 10000, 0));
  waiter.join();
  // Asleep until the old due time, it would have given up after 5 s.
  EXPECT_TRUE(fired.load());
}

TEST(WaitForAny, StopEventAndTimerTogether) {
  WaitableEvent stop(/*manual_reset=*/true);
  WaitableTimer tick;
  ASSERT_TRUE(tick.Set(-10000, 16));
  EXPECT_EQ(WaitForAny({&stop, &tick}, 1000), 1);
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(5));
    stop.Set();
  });
  int result;
  do result = WaitForAny({&stop, &tick}, 1000);
  while (result == 1);
  stopper.join();
  EXPECT_EQ(result, 0);
  // Manual reset: stays signalled for every later wait, and wins over the
  // timer by its lower index.
  EXPECT_EQ(WaitForAny({&stop, &tick}, 0), 0);
  EXPECT_EQ(WaitForAny({&stop, &tick}, 0), 0);
  stop.Reset();
  EXPECT_EQ(WaitForAny({&stop}, 10), kWaitTimedOut);
}

TEST(WaitForAny, AutoResetEventReleasesOneWaiter) {
  WaitableEvent event(/*manual_reset=*/false);
  std::atomic<int> released{0};
  std::thread a([&] { released += WaitForOne(event, 300) ? 1 : 0; });
  std::thread b([&] { released += WaitForOne(event, 300) ? 1 : 0; });
  std::this_thread::sleep_for(milliseconds(20));
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(event.IsSignalled());
}

}  // namespace
}  // namespace kit::platform
