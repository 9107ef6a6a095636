#pragma once
// A waitable timer in the manner of the kernel's: armed with a due time in
// 100 ns units (negative = relative to now, positive = absolute, counted from
// 1 January 1601 UTC) and an optional period in milliseconds. When it falls
// due it becomes signalled; an auto-reset timer is consumed by the waiter it
// releases. A periodic timer keeps its grid: ticks that pass while nobody
// waits merge into the one pending signal.
//
// Every timer of the process is kept by one timer thread, as the kernel
// keeps them all: many periodic timers cost one wake-up per round of ticks
// that fall together, not one thread each. To let them fall together, a
// periodic tick may come up to kPeriodicSlack early; its grid stays.
#include <chrono>
#include <cstdint>

#include "timer/waitable.h"

namespace kit::platform {

class WaitableTimer : public WaitableObject {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kPeriodicSlack = std::chrono::milliseconds(1);

  explicit WaitableTimer(bool manual_reset = false);
  ~WaitableTimer() override;

  // Arms (or re-arms) the timer. period_ms 0 fires once. A new arming
  // clears a pending signal, as re-setting a kernel timer does. False for a
  // negative period.
  bool Set(int64_t due_time_100ns, int32_t period_ms);
  // Disarms; a signal already given stays until it is consumed.
  void Cancel();
  bool IsArmed() const;

 private:
  friend class TimerThread;
  // Guarded by the timer thread's lock.
  bool armed_ = false;
  Clock::time_point next_due_{};
  Clock::duration period_{};
};

}  // namespace kit::platform
