#pragma once
// Threads that run the tasks posted to them, as many as the load needs: a
// task that finds every thread busy starts another, up to `max_threads`; a
// thread that has had nothing to do for `idle_time` ends, down to
// `min_threads`. A quiet server keeps no idle workers, a burst of slow
// handlers gets its threads at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit::gateway {

class WorkerPool {
 public:
  static constexpr std::chrono::milliseconds kIdleTime{30000};

  WorkerPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_time = kIdleTime);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; dropped once Stop has begun.
  void Post(std::function<void()> task);
  // Waits for the tasks running; those still queued are dropped.
  void Stop();
  // Threads alive now.
  std::size_t threads() const;

 private:
  void StartThread();  // with mutex_ held
  void Run();
  void JoinEnded();

  const std::string name_;
  const std::size_t min_threads_, max_threads_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;  // left on their own; joined by the next call
};

}  // namespace kit::gateway
