#pragma once
// Worker threads with cooperative stop. An owner calls Start(); the body
// polls IsStopRequested(); the owner calls RequestStop() and then Join(),
// after which the object may be started again. Destroying an object that
// still holds a thread (not joined) is a program_bug.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/semaphore.h"
#include "kernel/sleep.h"
#include "timer/waitable.h"

namespace stravo {

class ThreadedInstBase {
 public:
  static constexpr int32_t kNameSize = 256;

  // The trace name is name, or "name (detail)" when detail is not empty,
  // cut to 255 characters.
  // `role` names the thread after the one that starts it ("door/recv").
  ThreadedInstBase(const char* name, const char* detail, const char* role = "worker");
  virtual ~ThreadedInstBase();
  ThreadedInstBase(const ThreadedInstBase&) = delete;
  ThreadedInstBase& operator=(const ThreadedInstBase&) = delete;

  // The thread's work; returns its result. Here it returns 0 at once.
  virtual int32_t Run();

  // Starts the thread and returns once the body has begun (even when it
  // has already finished). Starting while a thread is held is a program_bug.
  bool Start();
  // Asks the body to end; does not wait. A program_bug when the body is not
  // running or a stop was already asked.
  bool RequestStop();
  // Waits, without a time limit, until the body has left, and releases the
  // thread. Without a thread it is a program_bug.
  void Join();

  bool IsStopRequested() const { return stop_requested_.load() != 0; }
  bool IsRunning() const { return running_.load() != 0; }
  int32_t Result() const { return result_; }
  const char* Name() const { return name_; }

 private:
  static void Trampoline(ThreadedInstBase* self);

  char name_[kNameSize];
  const char* const role_;
  std::string thread_name_;  // set by Start, before the thread runs
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> stop_requested_{0};
  int32_t result_ = 0;
  Semaphore control_lock_;
  std::unique_ptr<std::thread> thread_;
  kit::platform::WaitableEvent started_{/*manual_reset=*/true};
};

// The owner of one worker thread whose body is ThreadBody. A class T
// derives from ThreadedInst<T> (as a secondary base, typically) and
// overrides ThreadBody with its work loop.
template <class T>
class ThreadedInst : public ThreadedInstBase {
 public:
  explicit ThreadedInst(const char* name, const char* detail = "", const char* role = "worker")
      : ThreadedInstBase(name, detail, role) {}

  int32_t Run() override { return ThreadBody(0); }

  // The default body idles, 200 ms at a time, until asked to stop.
  virtual int32_t ThreadBody(int32_t /*argument*/) {
    while (!IsStopRequested()) kit::platform::Sleep(200);
    return 0;
  }
};

// The number of thread bodies running now, library-wide.
int32_t ThreadCount();

}  // namespace stravo
