/*
 * Publish() stores a line and raises a flag under the lock; WaitAndTake() waits for that flag,
 * lowers it and copies the line.
 */
#include "config/line_slot.h"

#include <chrono>
#include <cstring>

namespace vistrel {

void LineSlot::Publish(const char* line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Null is stored as an empty line and still signals.
    const std::size_t length = line == nullptr ? 0 : strnlen(line, kCapacity);
    std::memcpy(line_, line, length);
    line_[length] = '\0';
    signalled_ = true;
  }
  arrived_.notify_all();
}

bool LineSlot::WaitAndTake(int milliseconds, std::string& line) {
  std::unique_lock<std::mutex> guard(lock_);
  if (milliseconds < 0) milliseconds = 0;
  // Testing the flag catches lines published before the wait and ignores spurious wake-ups.
  if (!arrived_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                         [this] { return signalled_; }))
    return false;
  signalled_ = false;
  line.assign(line_);
  return true;
}

bool LineSlot::IsSignalled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return signalled_;
}

}  // namespace vistrel
