#include "core/worker_thread.h"

#include "kernel/thread_name.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vistrel {
namespace {

std::uint32_t WaitLimit(int milliseconds) {
  return milliseconds < 0 ? kit::platform::kInfinite : static_cast<std::uint32_t>(milliseconds);
}

}  // namespace

bool WorkerThread::Context::PauseUnlessStopped(int milliseconds) {
  kit::platform::WaitForOne(stop_,
                            milliseconds < 0 ? 0u : static_cast<std::uint32_t>(milliseconds));
  return StopRequested();
}

WorkerThread::~WorkerThread() {
  if (Running()) {
    current_.context->stop_.Set();
    kept_.push_back(std::move(current_));
  }
  for (Owned& owned : kept_) {
    // On its own thread, or past the final wait, the thread finishes alone;
    // its context keeps the library loaded until then.
    if (owned.thread.get_id() == std::this_thread::get_id() || !Wait(owned, final_wait_ms_))
      owned.thread.detach();
    else
      owned.thread.join();
  }
}

bool WorkerThread::Start(const char* role, std::function<void(Context& context)> body) {
  JoinEnded();
  if (Running()) return false;
  auto context = std::make_shared<Context>();
  try {
    // The thread holds its own reference on the context: a kept thread
    // still has its flag and its done signal.
    // The body waits until this owner has recorded its thread: a body that
    // stops its own owner at once then finds itself there.
    current_.thread =
        std::thread([context, body = std::move(body), name = kit::platform::ChildThreadName(role)] {
          kit::platform::NameThisThread(name);
          kit::platform::WaitForOne(context->recorded_, kit::platform::kInfinite);
          context->started_.Set();
          body(*context);
          context->done_.Set();
        });
  } catch (const std::system_error&) {
    return false;
  }
  current_.context = std::move(context);
  current_.context->recorded_.Set();
  kit::platform::WaitForOne(current_.context->started_, kit::platform::kInfinite);
  return true;
}

bool WorkerThread::Wait(Owned& owned, int milliseconds) {
  return kit::platform::WaitForOne(owned.context->done_, WaitLimit(milliseconds));
}

void WorkerThread::RequestStop() {
  if (Running()) current_.context->stop_.Set();
}

bool WorkerThread::Stop(int milliseconds) {
  if (Running()) {
    current_.context->stop_.Set();
    kept_.push_back(std::move(current_));
    current_ = {};
  }
  // One deadline for all: each thread gets what its predecessors left, and
  // one past it is still joined when its body has returned meanwhile.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  bool all_ended = true;
  for (auto it = kept_.begin(); it != kept_.end();) {
    int left = kNoLimit;
    if (milliseconds >= 0) {
      const auto rest =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    if (it->thread.get_id() != std::this_thread::get_id() && Wait(*it, left)) {
      it->thread.join();
      it = kept_.erase(it);
    } else {
      all_ended = false;
      ++it;
    }
  }
  return all_ended;
}

bool WorkerThread::Finished() const {
  if (Running() && !current_.context->done_.IsSignalled()) return false;
  for (const Owned& owned : kept_)
    if (!owned.context->done_.IsSignalled()) return false;
  return true;
}

bool WorkerThread::OnThisThread() const {
  const auto self = std::this_thread::get_id();
  if (Running() && current_.thread.get_id() == self) return true;
  for (const Owned& owned : kept_)
    if (owned.thread.get_id() == self) return true;
  return false;
}

void WorkerThread::JoinEnded() {
  const auto self = std::this_thread::get_id();
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->thread.get_id() != self && it->context->done_.IsSignalled()) {
      it->thread.join();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vistrel
