#pragma once
// A camera's motion as one ON/OFF value (for MQTT and ONVIF events): ON at
// the first motion line, OFF once no motion line came for the quiet time. Time is passed in, so the
// owner decides the clock (and tests use their own).
#include <chrono>

namespace kit::gateway {

class MotionState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MotionState(Clock::duration quiet) : quiet_(quiet) {}

  // A motion line at `now`; true when this turns motion ON.
  bool Motion(Clock::time_point now) {
    const bool turned_on = !on_;
    on_ = true;
    last_ = now;
    return turned_on;
  }
  // True once, when the quiet time has passed since the last motion line.
  bool Quiet(Clock::time_point now) {
    if (!on_ || now - last_ < quiet_) return false;
    on_ = false;
    return true;
  }
  bool on() const { return on_; }
  // When Quiet will next turn true; the far future while motion is OFF.
  Clock::time_point deadline() const { return on_ ? last_ + quiet_ : Clock::time_point::max(); }

 private:
  Clock::duration quiet_;
  bool on_ = false;
  Clock::time_point last_{};
};

}  // namespace kit::gateway
