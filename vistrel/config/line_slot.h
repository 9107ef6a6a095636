#pragma once
// The hand-off between an exchange's receive thread and the waiting caller:
// one slot that holds the latest complete line, and a manual-reset
// line-arrived event. A line published before the previous one was taken
// replaces it.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace vistrel {

class LineSlot {
 public:
  // Line length limit of the command line, line ending included.
  static constexpr std::size_t kCapacity = 2048;

  // Stores the line (cut to kCapacity) and sets the event.
  void Publish(const char* line);
  // Waits up to `milliseconds` for the event (0: only looks); when it is set,
  // resets it and copies the slot into `line` under the slot's lock.
  bool WaitAndTake(int milliseconds, std::string& line);
  bool IsSignalled() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  bool signalled_ = false;
  char line_[kCapacity + 1] = {};
};

}  // namespace vistrel
