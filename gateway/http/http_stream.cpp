/*
 * A bounded queue between a writer on any thread and the connection that sends. Write() queues a
 * piece and wakes the sender, which collects with Take(), reports progress with Wrote() and
 * finishes with Detach(). One mutex guards all state, and wake-ups are called after it is
 * released, so they may call back in.
 */
#include "http/http_stream.h"

#include <algorithm>

namespace kit::gateway {

HttpStream::Sent HttpStream::Write(std::string piece) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || ended_) return Sent::Closed;
    if (piece.empty()) return Sent::Queued;
    // With a limit of 100 and 80 unsent, a piece of 30 is dropped; with nothing unsent, even one
    // of 500 is queued.
    if (unsent_ > 0 && unsent_ + piece.size() > backlog_limit_) {
      ++dropped_;
      return Sent::Dropped;
    }
    unsent_ += piece.size();
    queue_.push_back(std::move(piece));
    // One wake-up covers all writes until the next Take().
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
  return Sent::Queued;
}

void HttpStream::End() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || ended_) return;
    ended_ = true;
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
}

bool HttpStream::open() const {
  std::lock_guard lock(mutex_);
  return !closed_ && !ended_;
}

std::size_t HttpStream::backlog() const {
  std::lock_guard lock(mutex_);
  return unsent_;
}

std::size_t HttpStream::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void HttpStream::Attach(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    // Reports what was written or ended before attaching.
    wake_pending_ = !queue_.empty() || ended_;
    if (wake_pending_) now = wake_;
  }
  if (now) now();
}

bool HttpStream::Take(std::deque<std::string>& out) {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
  // unsent_ stays: taken bytes count until Wrote().
  for (auto& piece : queue_) out.push_back(std::move(piece));
  queue_.clear();
  return ended_;
}

void HttpStream::Wrote(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  unsent_ -= std::min(bytes, unsent_);
}

void HttpStream::Detach() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  unsent_ = 0;
  wake_ = nullptr;
}

}  // namespace kit::gateway
