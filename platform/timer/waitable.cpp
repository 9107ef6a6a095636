#include "timer/waitable.h"

#include <algorithm>
#include <chrono>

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
  return signalled_;
}

void WaitableObject::SetSignalled() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  for (Waiter* waiter : waiters_) waiter->Wake();
}

void WaitableObject::ResetSignalled() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool WaitableObject::TryConsume() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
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
  auto take_first_signalled = [&]() -> int {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->TryConsume()) return static_cast<int>(i);
    return kWaitTimedOut;
  };
  int taken = take_first_signalled();
  if (taken != kWaitTimedOut || timeout_ms == 0) return taken;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  WaitableObject::Waiter waiter;
  for (WaitableObject* object : objects) object->AddWaiter(&waiter);
  for (;;) {
    // Registered first, checked second: a signal that lands in between
    // marks the waiter woken, so it is never lost.
    taken = take_first_signalled();
    if (taken != kWaitTimedOut) break;
    std::unique_lock lock(waiter.mutex);
    if (timeout_ms == kInfinite) {
      waiter.wake.wait(lock, [&] { return waiter.woken; });
    } else if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.woken; })) {
      lock.unlock();
      taken = take_first_signalled();
      break;
    }
    waiter.woken = false;
  }
  for (WaitableObject* object : objects) object->RemoveWaiter(&waiter);
  return taken;
}

bool WaitForOne(WaitableObject& object, uint32_t timeout_ms) {
  return WaitForAny({&object}, timeout_ms) == 0;
}

}  // namespace kit::platform
