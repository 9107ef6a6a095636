#pragma once
// The one way the library owns a thread. Start runs a body on a new thread
// and returns once it runs; the body sees a stop flag and a pause that a
// stop cuts short (and the stop as an event, to wait on with its own
// events). Stop sets the flag and waits for the body with a deadline.
//
// A thread that misses its deadline (or is asked to stop from its own body)
// is kept, never let go: the next Stop waits for it again (within its
// deadline), the next Start joins it if its body has returned, and the
// owner's end waits for it. Only an owner that ends on the
// thread itself, or past its final wait, leaves the thread to finish on its
// own; even then the thread's context counts in the module's object count,
// so the library is never unloaded under a body that still runs.
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/module_count.h"
#include "timer/waitable.h"

namespace vistrel {

class WorkerThread {
 public:
  static constexpr int kNoLimit = -1;

  // Shared with the thread; the library stays loaded while it exists.
  class Context : ModuleCounted {
   public:
    bool StopRequested() const { return stop_.IsSignalled(); }
    // Sleeps up to `milliseconds`, less when a stop comes; true when the
    // stop flag is set afterwards.
    bool PauseUnlessStopped(int milliseconds);
    // Set by a stop (manual reset): for a body that waits on several events.
    kit::platform::WaitableEvent& stop_event() { return stop_; }

   private:
    friend class WorkerThread;
    kit::platform::WaitableEvent stop_{true};
    kit::platform::WaitableEvent recorded_{true};
    kit::platform::WaitableEvent started_{true};
    kit::platform::WaitableEvent done_{true};
  };

  WorkerThread() = default;
  // Stops the thread and waits for it and every kept one, without a limit
  // unless SetFinalWait gave one.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `body(context)` on a new thread and waits until it runs; false
  // when a thread of this owner runs already or none can be started.
  // The thread is named after its starter and `role` ("door/fetch").
  bool Start(const char* role, std::function<void(Context& context)> body);
  bool Start(std::function<void(Context& context)> body) {
    return Start("worker", std::move(body));
  }
  // Sets the stop flag and waits up to `milliseconds` (kNoLimit: no limit)
  // for the body, and for any thread kept before, to return. True when all
  // have and are joined; false when one missed the deadline (or is the
  // caller's own thread): it is kept. True at once when there is none.
  bool Stop(int milliseconds);
  // Sets the stop flag without waiting.
  void RequestStop();
  // The longest wait at the owner's end for a thread still running
  // (kNoLimit by default), so that a body that never returns cannot hang
  // the release of what owns it.
  void SetFinalWait(int milliseconds) { final_wait_ms_ = milliseconds; }

  // A thread was started and has not been stopped.
  bool Running() const { return current_.thread.joinable(); }
  // A thread of this owner exists: running, or kept past its stop.
  bool HasThread() const { return Running() || !kept_.empty(); }
  // Every body of this owner, the kept ones' too, has returned.
  bool Finished() const;
  // The caller is this owner's thread, current or kept.
  bool OnThisThread() const;
  // Threads that missed their deadline and have not been joined yet.
  std::size_t Kept() const { return kept_.size(); }

 private:
  struct Owned {
    std::shared_ptr<Context> context;
    std::thread thread;
  };
  // Joins the kept threads whose body has returned.
  void JoinEnded();
  static bool Wait(Owned& owned, int milliseconds);

  Owned current_;
  std::vector<Owned> kept_;
  int final_wait_ms_ = kNoLimit;
};

}  // namespace vistrel
