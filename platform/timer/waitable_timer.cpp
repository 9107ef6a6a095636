#include "timer/waitable_timer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kit::platform {
namespace {

// 100 ns ticks between 1 January 1601 and the Unix epoch.
constexpr int64_t kEpochDifference100ns = 116444736000000000LL;

std::chrono::steady_clock::time_point DueTimeToSteady(int64_t due_time_100ns) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (due_time_100ns <= 0) return now + duration_cast<steady_clock::duration>(nanoseconds(-due_time_100ns * 100));
  const auto wall_due = system_clock::time_point(
      duration_cast<system_clock::duration>(nanoseconds((due_time_100ns - kEpochDifference100ns) * 100)));
  return now + duration_cast<steady_clock::duration>(wall_due - system_clock::now());
}

}  // namespace

// The process's one timer thread and the armed timers it keeps. It starts
// with the first arming and lives as long as the process (it holds no
// resources but itself, and a timer may be armed at any time).
class TimerThread {
 public:
  static TimerThread& Get() {
    // Never destroyed: timers of static objects may outlive any order of
    // destruction.
    static TimerThread* const instance = new TimerThread;
    return *instance;
  }

  std::mutex mutex;

  // With the lock held.
  void Arm(WaitableTimer* timer) {
    if (std::find(armed_.begin(), armed_.end(), timer) == armed_.end()) armed_.push_back(timer);
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    changed_.notify_one();
  }
  void Disarm(WaitableTimer* timer) {
    timer->armed_ = false;
    armed_.erase(std::remove(armed_.begin(), armed_.end(), timer), armed_.end());
  }

 private:
  using Clock = WaitableTimer::Clock;
  TimerThread() {
    // A child of fork() has no timer thread: the next arming starts one.
    // The lock is held across the fork so that the child's copy is free.
    pthread_atfork([] { Get().mutex.lock(); }, [] { Get().mutex.unlock(); },
                   [] {
                     Get().started_ = false;
                     Get().mutex.unlock();
                   });
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (armed_.empty()) {
        changed_.wait(lock);
        continue;
      }
      Clock::time_point earliest = Clock::time_point::max();
      for (const WaitableTimer* timer : armed_) earliest = std::min(earliest, timer->next_due_);
      if (Clock::now() < earliest) {
        // A new arming may come due sooner: look again after any change.
        changed_.wait_until(lock, earliest);
        continue;
      }
      FireDue();
    }
  }

  void FireDue() {
    const auto now = Clock::now();
    for (size_t i = 0; i < armed_.size();) {
      WaitableTimer* timer = armed_[i];
      const bool periodic = timer->period_ != Clock::duration::zero();
      if (timer->next_due_ > now + (periodic ? WaitableTimer::kPeriodicSlack : Clock::duration::zero())) {
        ++i;
        continue;
      }
      if (periodic) {
        // Keep to the grid; ticks missed while the thread was held up merge.
        do timer->next_due_ += timer->period_;
        while (timer->next_due_ <= now);
        ++i;
      } else {
        timer->armed_ = false;
        armed_.erase(armed_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      timer->SetSignalled();
    }
  }

  std::condition_variable changed_;
  std::vector<WaitableTimer*> armed_;
  bool started_ = false;
};

WaitableTimer::WaitableTimer(bool manual_reset) : WaitableObject(manual_reset) {}

WaitableTimer::~WaitableTimer() {
  // Once out of the list, the timer thread cannot reach this timer again.
  TimerThread& thread = TimerThread::Get();
  std::lock_guard lock(thread.mutex);
  thread.Disarm(this);
}

bool WaitableTimer::Set(int64_t due_time_100ns, int32_t period_ms) {
  if (period_ms < 0) return false;
  TimerThread& thread = TimerThread::Get();
  // The signal is changed under the timer thread's lock so that a tick of
  // the old arming cannot land after the reset.
  std::lock_guard lock(thread.mutex);
  ResetSignalled();
  next_due_ = DueTimeToSteady(due_time_100ns);
  period_ = std::chrono::milliseconds(period_ms);
  armed_ = true;
  thread.Arm(this);
  return true;
}

void WaitableTimer::Cancel() {
  TimerThread& thread = TimerThread::Get();
  std::lock_guard lock(thread.mutex);
  thread.Disarm(this);
}

bool WaitableTimer::IsArmed() const {
  TimerThread& thread = TimerThread::Get();
  std::lock_guard lock(thread.mutex);
  return armed_;
}

}  // namespace kit::platform
