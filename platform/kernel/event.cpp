/*
 * Guards one flag with a mutex and lets waiters sleep on a condition variable until it is set. A
 * Set with nobody waiting stays in the flag for the next Wait, and repeated ones merge. Errors
 * thrown by the primitives become return values.
 */
#include "kernel/event.h"

#include <chrono>
#include <system_error>

namespace kernel {

Event::Event(ResetMode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

bool Event::Set() {
  try {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      set_ = true;
    }
    if (mode_ == ResetMode::Auto)
      changed_.notify_one();
    else
      changed_.notify_all();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool Event::Reset() {
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

WaitResult Event::Wait(uint32_t timeout_ms) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto is_set = [this] { return set_; };
    if (timeout_ms == kInfinite) {
      changed_.wait(lock, is_set);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
      return WaitResult::TimedOut;
    }
    // Cleared while the lock is still held, so no second waiter can pass on the same Set.
    if (mode_ == ResetMode::Auto) set_ = false;
    return WaitResult::Signalled;
  } catch (const std::system_error&) {
    return WaitResult::Failed;
  }
}

}  // namespace kernel
