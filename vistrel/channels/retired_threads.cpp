#include "channels/retired_threads.h"

namespace vistrel::channels {

RetiredThreads::~RetiredThreads() {
  std::vector<std::unique_ptr<WorkerThread>> rest;
  {
    std::lock_guard<std::mutex> guard(lock_);
    rest.swap(threads_);
  }
  // Outside the lock: a body still in a handler may retire a thread too.
  for (std::unique_ptr<WorkerThread>& thread : rest) {
    thread->SetFinalWait(final_wait_ms_);
    thread.reset();
  }
}

void RetiredThreads::Keep(std::unique_ptr<WorkerThread> thread) {
  std::vector<std::unique_ptr<WorkerThread>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if ((*it)->Finished() && !(*it)->OnThisThread()) {
        ended.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    if (thread) threads_.push_back(std::move(thread));
  }
  // Joined outside the lock; each body has returned already.
}

}  // namespace vistrel::channels
