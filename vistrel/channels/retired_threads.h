#pragma once
// Receive threads that were asked to stop but had not ended yet (their body
// was busy in a host's handler, which may close its own channel from
// there). Each new one joins those that have ended since; destroying the
// list waits for the rest, each at most `final_wait_ms`, so that a handler
// that never returns cannot hang the control's release (such a thread still
// keeps the library loaded until it ends: see WorkerThread).
#include <memory>
#include <mutex>
#include <vector>

#include "core/worker_thread.h"

namespace vistrel::channels {

class RetiredThreads {
 public:
  explicit RetiredThreads(const int& final_wait_ms) : final_wait_ms_(final_wait_ms) {}
  ~RetiredThreads();
  void Keep(std::unique_ptr<WorkerThread> thread);

 private:
  const int& final_wait_ms_;
  std::mutex lock_;
  std::vector<std::unique_ptr<WorkerThread>> threads_;
};

}  // namespace vistrel::channels
