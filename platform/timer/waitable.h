#pragma once
// Kernel-style waitable objects: anything a thread can block on, alone or
// together with others, until it becomes signalled. An auto-reset object is
// consumed by the one waiter that wakes on it; a manual-reset object stays
// signalled until it is reset.
//
// Any class can join a wait by deriving from WaitableObject and calling
// SetSignalled()/ResetSignalled(); WaitForAny() then handles it like the
// timers and events here. An object whose signal comes with time (a timer)
// says when through the *Locked hooks: a waiter then sleeps until that time
// by itself, so no thread has to be woken to wake it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace kit::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// WaitForAny's result when the time ran out before any object was signalled.
inline constexpr int kWaitTimedOut = -1;

class WaitableObject {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WaitableObject(bool manual_reset, bool initially_signalled = false);
  virtual ~WaitableObject();
  WaitableObject(const WaitableObject&) = delete;
  WaitableObject& operator=(const WaitableObject&) = delete;

  bool manual_reset() const { return manual_reset_; }
  // A look at the state that consumes nothing.
  bool IsSignalled() const;

 protected:
  void SetSignalled();
  void ResetSignalled();

  // For objects signalled by time. The lock guards the object's state; the
  // hooks are called with it held.
  std::mutex& state_mutex() const { return mutex_; }
  // Whether a signal has fallen due by `now`.
  virtual bool DueLocked(Clock::time_point /*now*/) const { return false; }
  // Takes the signal that fell due (the next one is scheduled, or none).
  virtual void AdvanceLocked(Clock::time_point /*now*/) {}
  // When the next signal falls due; time_point::max() for none.
  virtual Clock::time_point NextDueLocked() const { return Clock::time_point::max(); }
  // Turns a signal that fell due into the object's signalled state.
  void CatchUpLocked(Clock::time_point now);
  void ResetSignalledLocked() { signalled_ = false; }
  // Every waiter looks again: the next due time may have moved.
  void WakeWaitersLocked();

 private:
  friend int WaitForAny(std::span<WaitableObject* const>, uint32_t);
  struct Waiter;

  // Takes the signal if it is there (resetting an auto-reset object);
  // otherwise lowers `next_due` to the object's next due time.
  bool TryConsume(Clock::time_point now, Clock::time_point& next_due);
  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter);

  const bool manual_reset_;
  mutable std::mutex mutex_;
  bool signalled_;
  std::vector<Waiter*> waiters_;
};

// Blocks until one of the objects is signalled or timeout_ms have passed
// (kInfinite: no limit). Returns the index of the object that satisfied the
// wait — the lowest index when several are signalled — or kWaitTimedOut.
int WaitForAny(std::span<WaitableObject* const> objects, uint32_t timeout_ms);
inline int WaitForAny(std::initializer_list<WaitableObject*> objects, uint32_t timeout_ms) {
  return WaitForAny(std::span<WaitableObject* const>(objects.begin(), objects.size()), timeout_ms);
}
// True when the object was signalled within the time.
bool WaitForOne(WaitableObject& object, uint32_t timeout_ms);

// An event that joins WaitForAny: manual reset (stays set until Reset) or
// auto reset (released to one waiter).
class WaitableEvent : public WaitableObject {
 public:
  explicit WaitableEvent(bool manual_reset, bool initially_set = false)
      : WaitableObject(manual_reset, initially_set) {}
  void Set() { SetSignalled(); }
  void Reset() { ResetSignalled(); }
};

}  // namespace kit::platform
