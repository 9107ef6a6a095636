#pragma once
// The pauses between attempts to reach a server that went away: 1 s, then
// doubling up to 30 s, back to 1 s once a connection holds.
#include <algorithm>
#include <chrono>

namespace kit::tools::vsview {

class ReconnectPolicy {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};

  std::chrono::seconds NextDelay() {
    const std::chrono::seconds delay = next_;
    next_ = std::min(next_ * 2, kLongest);
    return delay;
  }
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::seconds next_ = kFirst;
};

}  // namespace kit::tools::vsview
