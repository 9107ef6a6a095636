#pragma once
// A waitable timer in the manner of the kernel's: armed with a due time in
// 100 ns units (negative = relative to now, positive = absolute, counted from
// 1 January 1601 UTC) and an optional period in milliseconds. When it falls
// due it becomes signalled; an auto-reset timer is consumed by the waiter it
// releases. A periodic timer keeps its grid: ticks that pass while nobody
// waits merge into the one pending signal.
//
// No thread keeps the timers: a thread waiting on one sleeps until its due
// time by itself, and the state is brought up to date whenever it is looked
// at. A tick costs its waiter one wake-up and nobody else anything.
#include <chrono>
#include <cstdint>

#include "timer/waitable.h"

namespace kit::platform {

class WaitableTimer : public WaitableObject {
 public:
  explicit WaitableTimer(bool manual_reset = false);
  ~WaitableTimer() override;

  // Arms (or re-arms) the timer. period_ms 0 fires once. A new arming
  // clears a pending signal, as re-setting a kernel timer does. False for a
  // negative period.
  bool Set(int64_t due_time_100ns, int32_t period_ms);
  // Disarms; a signal already given stays until it is consumed.
  void Cancel();
  bool IsArmed() const;

 protected:
  bool DueLocked(Clock::time_point now) const override;
  void AdvanceLocked(Clock::time_point now) override;
  Clock::time_point NextDueLocked() const override;

 private:
  // Guarded by the object's lock.
  bool armed_ = false;
  Clock::time_point next_due_{};
  Clock::duration period_{};
};

}  // namespace kit::platform
