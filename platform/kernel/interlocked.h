#pragma once
// Interlocked operations on 32-bit counters and flags. Each is one
// sequentially consistent atomic step; the results follow the kernel's
// convention (increment/decrement give the new value, exchange the old).
#include <atomic>
#include <cstdint>

namespace kit::platform {

using Interlocked32 = std::atomic<int32_t>;

inline int32_t InterlockedIncrement(Interlocked32& value) { return value.fetch_add(1) + 1; }
inline int32_t InterlockedDecrement(Interlocked32& value) { return value.fetch_sub(1) - 1; }
inline int32_t InterlockedExchange(Interlocked32& value, int32_t desired) {
  return value.exchange(desired);
}
inline int32_t InterlockedExchangeAdd(Interlocked32& value, int32_t addend) {
  return value.fetch_add(addend);
}
// Stores desired when value equals expected; returns the value found.
inline int32_t InterlockedCompareExchange(Interlocked32& value, int32_t desired, int32_t expected) {
  value.compare_exchange_strong(expected, desired);
  return expected;
}

}  // namespace kit::platform
