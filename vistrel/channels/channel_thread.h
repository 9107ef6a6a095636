#pragma once
// A channel's receive thread: a stop flag that the body polls, a pause that
// a stop cuts short, and a bounded wait for the body to leave.
//
// The host's event handlers run on these threads and may close their own
// channel from there. A thread asked to stop from its own body does not wait
// for itself, and it is not let go either: its owner keeps it (see
// RetiredThreads) and joins it once the body has returned, so no thread is
// ever left running the library's code unobserved.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "registration/module_count.h"

namespace vistrel::channels {

class ChannelThread {
 public:
  static constexpr int kNoLimit = -1;

  // Shared with the thread; the library stays loaded while a thread runs.
  class Context : registration::ModuleCounted {
   public:
    bool StopRequested() const { return stop_.load(); }
    // Sleeps up to `milliseconds`, less when a stop comes; true when the
    // stop flag is set afterwards.
    bool PauseUnlessStopped(int milliseconds);

   private:
    friend class ChannelThread;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
  };

  ChannelThread() = default;
  // Waits for the body without a limit (from the thread itself: lets it go).
  ~ChannelThread();
  ChannelThread(const ChannelThread&) = delete;
  ChannelThread& operator=(const ChannelThread&) = delete;

  bool Start(std::function<void(Context&)> body);
  // Sets the stop flag and waits up to `milliseconds` (kNoLimit: no limit)
  // for the body to return, then joins the thread. True when it has. Called
  // from the body itself it only sets the flag.
  bool Stop(int milliseconds);
  bool Finished() const;
  // Sets the stop flag and lets the thread finish on its own: it keeps its
  // context, and with it the library, until its body returns.
  void Abandon();
  bool OnThisThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::shared_ptr<Context> state_;
  std::thread thread_;
};

// Threads that were asked to stop but had not ended yet (their body was
// busy in a host's handler). Each new one joins those that have ended since;
// destroying the list waits for the rest, each at most `final_wait_ms`, and
// abandons one that does not end (a handler that never returns must not
// hang the control's release).
class RetiredThreads {
 public:
  explicit RetiredThreads(const int& final_wait_ms) : final_wait_ms_(final_wait_ms) {}
  ~RetiredThreads();
  void Keep(std::unique_ptr<ChannelThread> thread);

 private:
  const int& final_wait_ms_;
  std::mutex lock_;
  std::vector<std::unique_ptr<ChannelThread>> threads_;
};

}  // namespace vistrel::channels
