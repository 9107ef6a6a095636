#pragma once
// The library's lock: a named two-state lock on an auto-reset event. It is
// not re-entrant: a thread that waits on a semaphore it holds blocks for
// ever. Every acquire and release that names its place is recorded, so that
// failure messages can say where the lock was last taken.
#include <atomic>
#include <cstdint>
#include <memory>

#include "timer/waitable.h"

namespace stravo {

class Semaphore {
 public:
  static constexpr int32_t kNameSize = 128;

  // The name is cut to 127 characters. Failing to create the event is a
  // fatal runtime_error.
  Semaphore(const char* name, bool initially_free);
  // The lock must be free or held without waiters; otherwise
  // "Abnormal semaphore state: %d, name: \"%s\"" and a program_bug.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Wait();
  void Signal();
  // Wait, then record "After wait: File: %s, Line: %d". The file text must
  // outlive the semaphore (callers pass __FILE__).
  void WaitAt(const char* file, int line);
  // Record "Before signal: File: %s, Line: %d", then Signal.
  void SignalAt(const char* file, int line);

  // 1 free, 0 held, below 0 held with that many waiters.
  int32_t State() const { return state_.load(); }
  const char* Name() const { return name_; }
  // The last recorded place, cut to 127 characters; "" before any. Read it
  // from one thread at a time (failure messages).
  const char* LastPlace() const;

 private:
  struct Place {
    const char* file = nullptr;
    int line = 0;
    bool after_wait = false;
  };

  std::unique_ptr<kit::platform::WaitableEvent> event_;
  std::atomic<int32_t> state_;
  char name_[kNameSize];
  Place place_;  // written by the holder
  mutable char last_place_[kNameSize] = {};
};

// Holds a semaphore for its scope: WaitAt on construction, SignalAt with the
// same place on destruction.
class SemaphoreLock {
 public:
  explicit SemaphoreLock(Semaphore& semaphore);  // the place is "" and 0
  SemaphoreLock(Semaphore& semaphore, const char* file, int line);
  ~SemaphoreLock();
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;

 private:
  Semaphore& semaphore_;
  const char* file_;
  int line_;
};

}  // namespace stravo
