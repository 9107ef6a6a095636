#pragma once
// Lets threads sleep until another thread reports a change. A waiter notes
// the count before it looks at the state it waits for, and sleeps only while
// the count is still that one, so a change between its look and its sleep
// is not missed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace stravo {

class ChangeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  uint64_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void Notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

  // Until the count differs from seen, or until the deadline (false then).
  bool WaitUntil(uint64_t seen, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return count_ != seen; });
  }
  void Wait(uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

}  // namespace stravo
