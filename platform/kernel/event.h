#pragma once
// Kernel-style event objects: a flag that threads wait for. An auto-reset
// event lets exactly one waiter through per Set() and clears itself; a
// manual-reset event stays set, releasing every waiter, until Reset().
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kernel {

// Wait without a time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class ResetMode { Auto, Manual };

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
 public:
  Event(ResetMode mode, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Each returns false only when the underlying primitive fails.
  bool Set();
  bool Reset();

  // Waits until the event is set or timeout_ms have passed (kInfinite: no
  // limit; 0: just test). An auto-reset event is cleared by the waiter it
  // releases.
  WaitResult Wait(uint32_t timeout_ms = kInfinite);

  ResetMode mode() const { return mode_; }

 private:
  const ResetMode mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

}  // namespace kernel
