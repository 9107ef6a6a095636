/*
 * Runs a body on its own thread and ends it by agreement: Start shares a context with the thread,
 * Stop raises its flag, and the done signal decides between joining and detaching.
 */
#include "config/receive_thread.h"

#include <chrono>
#include <system_error>

namespace vistrel {

bool ReceiveThread::Context::PauseUnlessStopped(int milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  // A negative pause counts as zero; the predicate also absorbs spurious wake-ups.
  wake_.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds), [this] { return stop_.load(); });
  return stop_.load();
}

bool ReceiveThread::Start(std::function<void(Context& context)> body) {
  if (thread_.joinable()) return false;
  auto state = std::make_shared<Context>();
  try {
    // The thread keeps its own reference on the context: a thread left
    // behind by a timed-out Stop still has its flag and its done signal.
    thread_ = std::thread([state, body = std::move(body)] {
      body(*state);
      std::lock_guard<std::mutex> guard(state->lock_);
      state->done_ = true;
      state->wake_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Published only once the thread exists, so a failed start leaves the members unchanged.
  state_ = std::move(state);
  return true;
}

bool ReceiveThread::Stop(int milliseconds) {
  if (!thread_.joinable()) return true;
  {
    // Holding the lock keeps the flag from changing between a pause's check and its sleep, which
    // would lose the wake-up.
    std::lock_guard<std::mutex> guard(state_->lock_);
    state_->stop_ = true;
    state_->wake_.notify_all();
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    state_.reset();
    return false;
  }
  bool finished;
  {
    std::unique_lock<std::mutex> guard(state_->lock_);
    const auto done = [&] { return state_->done_; };
    if (milliseconds == kNoLimit)
      state_->wake_.wait(guard, done);
    else
      state_->wake_.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
    finished = state_->done_;
  }
  // After the done signal the join is brief.
  if (finished)
    thread_.join();
  else
    thread_.detach();
  state_.reset();
  return finished;
}

}  // namespace vistrel
