#include "timer/waitable.h"

#include <algorithm>

namespace kit::platform {

// One blocked thread: objects that become signalled wake it, and it then
// tries to take one of them.
struct WaitableObject::Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;

  void Wake() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    wake.notify_one();
  }
};

WaitableObject::WaitableObject(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), signalled_(initially_signalled) {}

WaitableObject::~WaitableObject() = default;

bool WaitableObject::IsSignalled() const {
  std::lock_guard lock(mutex_);
  return signalled_ || DueLocked(Clock::now());
}

void WaitableObject::SetSignalled() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  WakeWaitersLocked();
}

void WaitableObject::ResetSignalled() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

void WaitableObject::CatchUpLocked(Clock::time_point now) {
  if (!DueLocked(now)) return;
  AdvanceLocked(now);
  signalled_ = true;
}

void WaitableObject::WakeWaitersLocked() {
  for (Waiter* waiter : waiters_) waiter->Wake();
}

bool WaitableObject::TryConsume(Clock::time_point now, Clock::time_point& next_due) {
  std::lock_guard lock(mutex_);
  CatchUpLocked(now);
  if (!signalled_) {
    next_due = std::min(next_due, NextDueLocked());
    return false;
  }
  if (!manual_reset_) signalled_ = false;
  return true;
}

void WaitableObject::AddWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
}

void WaitableObject::RemoveWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

int WaitForAny(std::span<WaitableObject* const> objects, uint32_t timeout_ms) {
  using Clock = WaitableObject::Clock;
  const auto start = Clock::now();
  const auto deadline = timeout_ms == kInfinite ? Clock::time_point::max()
                                                : start + std::chrono::milliseconds(timeout_ms);
  // The first signalled object is taken; otherwise `wake_at` becomes the
  // earlier of the deadline and the objects' next due times.
  Clock::time_point wake_at;
  auto take_first_signalled = [&](Clock::time_point now) -> int {
    wake_at = deadline;
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->TryConsume(now, wake_at)) return static_cast<int>(i);
    return kWaitTimedOut;
  };
  int taken = take_first_signalled(start);
  if (taken != kWaitTimedOut || timeout_ms == 0) return taken;

  WaitableObject::Waiter waiter;
  for (WaitableObject* object : objects) object->AddWaiter(&waiter);
  for (;;) {
    // Registered first, checked second: a signal (or a new due time) that
    // lands in between marks the waiter woken, so it is never lost.
    const auto now = Clock::now();
    taken = take_first_signalled(now);
    if (taken != kWaitTimedOut || now >= deadline) break;
    std::unique_lock lock(waiter.mutex);
    if (wake_at == Clock::time_point::max())
      waiter.wake.wait(lock, [&] { return waiter.woken; });
    else
      waiter.wake.wait_until(lock, wake_at, [&] { return waiter.woken; });
    waiter.woken = false;
  }
  for (WaitableObject* object : objects) object->RemoveWaiter(&waiter);
  return taken;
}

bool WaitForOne(WaitableObject& object, uint32_t timeout_ms) {
  return WaitForAny({&object}, timeout_ms) == 0;
}

}  // namespace kit::platform
