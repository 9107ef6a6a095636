#include "timer/waitable_timer.h"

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

WaitableTimer::WaitableTimer(bool manual_reset) : WaitableObject(manual_reset) {}

WaitableTimer::~WaitableTimer() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool WaitableTimer::Set(int64_t due_time_100ns, int32_t period_ms) {
  if (period_ms < 0) return false;
  {
    // The signal is changed under the timer's lock so that a tick of the
    // old arming cannot land after the reset.
    std::lock_guard lock(mutex_);
    ResetSignalled();
    next_due_ = DueTimeToSteady(due_time_100ns);
    period_ = std::chrono::milliseconds(period_ms);
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
  return true;
}

void WaitableTimer::Cancel() {
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  changed_.notify_all();
}

bool WaitableTimer::IsArmed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

void WaitableTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!quitting_) {
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = next_due_;
    if (changed_.wait_until(lock, due, [&] { return quitting_ || !armed_ || next_due_ != due; })) continue;
    if (period_ == Clock::duration::zero()) {
      armed_ = false;
    } else {
      // Keep to the grid; ticks missed while the thread was held up merge.
      const auto now = Clock::now();
      do next_due_ += period_;
      while (next_due_ <= now);
    }
    SetSignalled();
  }
}

}  // namespace kit::platform
