#pragma once
// A receive thread with the cooperative stop of the client's channels: a stop
// flag that the body polls, and a bounded wait for the body to leave.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vistrel {

class ReceiveThread {
 public:
  ReceiveThread() = default;
  ~ReceiveThread() { Stop(kNoLimit); }
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  static constexpr int kNoLimit = -1;

  // What the body sees: the stop flag, and a pause that a stop cuts short.
  class Context {
   public:
    bool StopRequested() const { return stop_.load(); }
    // Sleeps up to `milliseconds`; returns at once when a stop is asked for.
    // True when the stop flag is set afterwards.
    bool PauseUnlessStopped(int milliseconds);

   private:
    friend class ReceiveThread;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
  };

  // Runs `body(context)` on a new thread; false when a thread runs already
  // or cannot be started.
  bool Start(std::function<void(Context& context)> body);
  // Sets the stop flag and waits up to `milliseconds` (kNoLimit: without a
  // limit) for the body to return, then lets go of the thread. A body that
  // has not returned in time is left to finish on its own; true when it had
  // returned. Nothing when no thread runs. Called from the body itself, it
  // does not wait for itself.
  bool Stop(int milliseconds);

  bool Running() const { return thread_.joinable(); }
  bool OnThisThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::shared_ptr<Context> state_;
  std::thread thread_;
};

}  // namespace vistrel
