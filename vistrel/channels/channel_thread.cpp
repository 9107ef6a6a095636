/*
 * Runs a body on a thread and ends it by request, not by force. The owner and the thread share one
 * Context, so the flag, lock and condition outlive whichever side goes first. Stop raises the
 * flag, wakes a pause and waits for done_ before joining; a thread that misses its limit can go to
 * RetiredThreads, which joins it later or finally detaches it.
 */
#include "channels/channel_thread.h"

#include <chrono>
#include <system_error>

namespace vistrel::channels {

bool ChannelThread::Context::PauseUnlessStopped(int milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate makes a stop raised before the wait return at once and a spurious wake sleep on.
  wake_.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds), [this] { return stop_.load(); });
  return stop_.load();
}

ChannelThread::~ChannelThread() {
  if (!thread_.joinable()) return;
  // The owner going away on this very thread (a handler released it) can
  // only let the thread end on its own.
  if (OnThisThread())
    Abandon();
  else
    Stop(kNoLimit);
}

void ChannelThread::Abandon() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock_);
    state_->stop_ = true;
    state_->wake_.notify_all();
  }
  thread_.detach();
}

bool ChannelThread::Start(std::function<void(Context&)> body) {
  if (thread_.joinable()) return false;
  auto state = std::make_shared<Context>();
  try {
    thread_ = std::thread([state, body = std::move(body)] {
      body(*state);
      // Set under the lock, so a waiter cannot miss the wake between testing done_ and going to
      // sleep.
      std::lock_guard<std::mutex> guard(state->lock_);
      state->done_ = true;
      state->wake_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool ChannelThread::Finished() const {
  if (!thread_.joinable()) return true;
  std::lock_guard<std::mutex> guard(state_->lock_);
  return state_->done_;
}

bool ChannelThread::Stop(int milliseconds) {
  if (!thread_.joinable()) return true;
  bool finished;
  {
    std::unique_lock<std::mutex> guard(state_->lock_);
    state_->stop_ = true;
    state_->wake_.notify_all();
    // Waiting here would deadlock, as done_ is set only after this body returns. The thread stays
    // joinable for its owner.
    if (OnThisThread()) return false;
    const auto done = [&] { return state_->done_; };
    if (milliseconds == kNoLimit)
      state_->wake_.wait(guard, done);
    else
      state_->wake_.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
    finished = state_->done_;
  }
  if (finished) thread_.join();
  return finished;
}

RetiredThreads::~RetiredThreads() {
  std::vector<std::unique_ptr<ChannelThread>> rest;
  {
    std::lock_guard<std::mutex> guard(lock_);
    rest.swap(threads_);
  }
  // Outside the lock: a body still in a handler may retire a thread too.
  for (std::unique_ptr<ChannelThread>& thread : rest)
    if (thread->OnThisThread() || !thread->Stop(final_wait_ms_)) thread->Abandon();
}

void RetiredThreads::Keep(std::unique_ptr<ChannelThread> thread) {
  std::vector<std::unique_ptr<ChannelThread>> ended;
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
