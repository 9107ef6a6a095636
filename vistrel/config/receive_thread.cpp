#include "config/receive_thread.h"

#include <chrono>
#include <system_error>

namespace vistrel {

bool ReceiveThread::Start(std::function<void(const std::atomic<bool>& stop)> body) {
  if (thread_.joinable()) return false;
  auto state = std::make_shared<State>();
  try {
    // The thread keeps its own reference on the state: a thread left behind
    // by a timed-out Stop still has its flag and its done signal.
    thread_ = std::thread([state, body = std::move(body)] {
      body(state->stop);
      std::lock_guard<std::mutex> guard(state->lock);
      state->done = true;
      state->done_signal.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool ReceiveThread::Stop(int milliseconds) {
  if (!thread_.joinable()) return true;
  state_->stop = true;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    state_.reset();
    return false;
  }
  bool finished;
  {
    std::unique_lock<std::mutex> guard(state_->lock);
    if (milliseconds == kNoLimit)
      state_->done_signal.wait(guard, [&] { return state_->done; });
    else
      state_->done_signal.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return state_->done; });
    finished = state_->done;
  }
  if (finished)
    thread_.join();
  else
    thread_.detach();
  state_.reset();
  return finished;
}

}  // namespace vistrel
