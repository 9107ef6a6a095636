/*
 * Passes frames from the thread that calls Push to a writer thread through a queue limited in
 * bytes. One mutex guards the queue and the flags, and it is released during write(), so Push
 * waits only for short queue work. Run returns once a write fails, or once stop_ is set and the
 * queue is drained.
 */
#include "vsview/raw_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kit::tools::vsview {

std::unique_ptr<RawWriter> RawWriter::Open(const std::string& path, int standard_output,
                                           std::string& why) {
  // The duplicate lets the destructor close fd_ while the caller's own descriptor stays open.
  const int fd = path == "-" ? dup(standard_output)
                             : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<RawWriter>(fd);
}

// thread_ is the last member declared, so the mutex, queue and flags exist before Run uses them.
RawWriter::RawWriter(int fd, std::size_t queue_bytes)
    : fd_(fd), limit_(queue_bytes), thread_([this] { Run(); }) {}

RawWriter::~RawWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  close(fd_);
}

void RawWriter::Push(const std::uint8_t* data, int size, bool key) {
  if (size <= 0) return;
  std::lock_guard lock(mutex_);
  if (broken_) return;
  if (waiting_for_key_ && !key) {
    ++dropped_;
    return;
  }
  if (queued_bytes_ + static_cast<std::size_t>(size) > limit_) {
    // A predicted frame without the one before it is garbage: skip to the
    // next key frame.
    ++dropped_;
    waiting_for_key_ = true;
    return;
  }
  waiting_for_key_ = false;
  queue_.emplace_back(data, data + size);
  queued_bytes_ += static_cast<std::size_t>(size);
  changed_.notify_all();
}

bool RawWriter::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::uint64_t RawWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void RawWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, all written
    std::vector<std::uint8_t> frame = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= frame.size();
    lock.unlock();
    std::size_t done = 0;
    bool failed = false;
    // write() may take only part of a frame, so done advances by what was taken; an interrupted
    // call is repeated.
    while (done < frame.size()) {
      const ssize_t n = write(fd_, frame.data() + done, frame.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    lock.lock();
    if (failed) {
      broken_ = true;
      // Frames still queued are discarded, and later Push calls return early on broken_.
      queue_.clear();
      queued_bytes_ = 0;
      return;
    }
  }
}

}  // namespace kit::tools::vsview
