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

namespace vistrel::channels {

class ChannelThread {
 public:
  static constexpr int kNoLimit = -1;

  class Context {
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
  bool OnThisThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::shared_ptr<Context> state_;
  std::thread thread_;
};

// Threads that were asked to stop but had not ended yet (their body was
// busy in a host's handler). Each new one joins those that have ended since;
// destroying the list waits for the rest.
class RetiredThreads {
 public:
  ~RetiredThreads();
  void Keep(std::unique_ptr<ChannelThread> thread);

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<ChannelThread>> threads_;
};

}  // namespace vistrel::channels
