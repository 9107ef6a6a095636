#include "timer/waitable_timer.h"

namespace kit::platform {
namespace {

// 100 ns ticks between 1 January 1601 and the Unix epoch.
constexpr int64_t kEpochDifference100ns = 116444736000000000LL;

std::chrono::steady_clock::time_point DueTimeToSteady(int64_t due_time_100ns) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (due_time_100ns <= 0)
    return now + duration_cast<steady_clock::duration>(nanoseconds(-due_time_100ns * 100));
  const auto wall_due = system_clock::time_point(duration_cast<system_clock::duration>(
      nanoseconds((due_time_100ns - kEpochDifference100ns) * 100)));
  return now + duration_cast<steady_clock::duration>(wall_due - system_clock::now());
}

}  // namespace

WaitableTimer::WaitableTimer(bool manual_reset) : WaitableObject(manual_reset) {}

WaitableTimer::~WaitableTimer() = default;

bool WaitableTimer::DueLocked(Clock::time_point now) const { return armed_ && next_due_ <= now; }

void WaitableTimer::AdvanceLocked(Clock::time_point now) {
  if (period_ == Clock::duration::zero()) {
    armed_ = false;
    return;
  }
  // Keep to the grid; ticks nobody took merge into this one (counted at
  // once: nobody may have looked for a long time).
  next_due_ += period_ * ((now - next_due_) / period_ + 1);
}

WaitableObject::Clock::time_point WaitableTimer::NextDueLocked() const {
  return armed_ ? next_due_ : Clock::time_point::max();
}

bool WaitableTimer::Set(int64_t due_time_100ns, int32_t period_ms) {
  if (period_ms < 0) return false;
  std::lock_guard lock(state_mutex());
  ResetSignalledLocked();
  next_due_ = DueTimeToSteady(due_time_100ns);
  period_ = std::chrono::milliseconds(period_ms);
  armed_ = true;
  // A waiter already asleep looks at the new due time.
  WakeWaitersLocked();
  return true;
}

void WaitableTimer::Cancel() {
  std::lock_guard lock(state_mutex());
  // A tick that fell due before the cancel is a signal given: it stays.
  CatchUpLocked(Clock::now());
  armed_ = false;
}

bool WaitableTimer::IsArmed() const {
  std::lock_guard lock(state_mutex());
  // A one-shot timer that has fallen due is no longer armed.
  return armed_ && (period_ != Clock::duration::zero() || next_due_ > Clock::now());
}

}  // namespace kit::platform
