#pragma once
// Lets threads sleep until another thread reports a change. A waiter notes
// the count before it looks at the state it waits for, and sleeps only while
// the count is still that one, so a change between its look and its sleep
// is not missed. Notifying with nobody asleep costs two atomic operations,
// so a producer may notify on every item it hands over.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace stravo {

class ChangeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  uint64_t Count() const { return count_.load(); }

  void Notify() {
    count_.fetch_add(1);
    if (sleepers_.load() == 0) return;
    // Through the mutex: a sleeper that has looked at the count but not yet
    // gone to sleep holds it until it sleeps.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // Until the count differs from seen, or until the deadline (false then).
  bool WaitUntil(uint64_t seen, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    Sleeping sleeping(sleepers_);
    return changed_.wait_until(lock, deadline, [&] { return count_.load() != seen; });
  }
  void Wait(uint64_t seen) {
    std::unique_lock lock(mutex_);
    Sleeping sleeping(sleepers_);
    changed_.wait(lock, [&] { return count_.load() != seen; });
  }

 private:
  struct Sleeping {
    explicit Sleeping(std::atomic<int>& sleepers) : sleepers(sleepers) { sleepers.fetch_add(1); }
    ~Sleeping() { sleepers.fetch_sub(1); }
    std::atomic<int>& sleepers;
  };

  std::atomic<uint64_t> count_{0};
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace stravo
