#include "http/worker_pool.h"

#include "kernel/thread_name.h"

namespace kit::gateway {

WorkerPool::WorkerPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_time)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(max_threads),
      idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  while (threads_.size() < min_threads_) StartThread();
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::StartThread() {
  std::thread thread([this] {
    kit::platform::NameThisThread(name_);
    Run();
  });
  const auto id = thread.get_id();
  threads_.emplace(id, std::move(thread));
  ++idle_;
}

void WorkerPool::Post(std::function<void()> task) {
  JoinEnded();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < max_threads_) StartThread();
  }
  wake_.notify_one();
}

void WorkerPool::Stop() {
  std::map<std::thread::id, std::thread> running;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    running.swap(threads_);
  }
  wake_.notify_all();
  for (auto& [id, thread] : running)
    if (thread.joinable()) thread.join();
  JoinEnded();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  // Counted idle from its start (StartThread) and again after each task,
  // so that a task posted meanwhile does not start a thread more.
  for (;;) {
    const bool woken =
        wake_.wait_for(lock, idle_time_, [this] { return stopping_ || !tasks_.empty(); });
    if (!woken && threads_.size() <= min_threads_) continue;
    --idle_;
    if (stopping_) return;
    if (!woken) {
      // Idle too long: this thread ends, and the next call joins it.
      auto self = threads_.find(std::this_thread::get_id());
      ended_.push_back(std::move(self->second));
      threads_.erase(self);
      return;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
    ++idle_;
  }
}

void WorkerPool::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

}  // namespace kit::gateway
