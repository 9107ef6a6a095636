#pragma once
// A camera's motion as one ON/OFF value: ON at the first motion line, OFF
// once no motion line came for the quiet time. Time is passed in, so the
// owner decides the clock (and tests use their own).
#include <chrono>
#include <optional>

namespace kit::gateway::mqtt {

class MotionState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MotionState(Clock::duration quiet) : quiet_(quiet) {}

  // A motion line at `now`; true when this turns motion ON.
  bool Motion(Clock::time_point now) {
    const bool turned_on = !last_;
    last_ = now;
    return turned_on;
  }
  // True once, when the quiet time has passed since the last motion line.
  bool Quiet(Clock::time_point now) {
    if (!last_ || now - *last_ < quiet_) return false;
    last_.reset();
    return true;
  }
  bool on() const { return last_.has_value(); }
  // When Quiet will next turn true, if motion is ON.
  std::optional<Clock::time_point> deadline() const {
    if (!last_) return std::nullopt;
    return *last_ + quiet_;
  }

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> last_;
};

}  // namespace kit::gateway::mqtt
