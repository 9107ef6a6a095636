#pragma once
// Clocks that never jump: neither setting the system clock nor a daylight
// saving change moves them. Use them to measure intervals and time-outs.
#include <cstdint>

namespace kit::platform {

// High-resolution performance counter: ticks of PerformanceFrequency() per
// second since an arbitrary fixed point (the machine's boot).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Monotonic milliseconds since the same arbitrary fixed point.
int64_t MonotonicMilliseconds();

}  // namespace kit::platform
