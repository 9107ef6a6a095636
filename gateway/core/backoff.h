#pragma once
// Retry delays for a peer that keeps failing: the first delay, doubled after
// every failure up to a ceiling, each spread by a random fraction so that
// many cameras that fell at once do not come back in step.
#include <chrono>
#include <cstdint>
#include <random>

namespace kit::gateway {

struct BackoffPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds ceiling{30000};
  double jitter = 0.2;  // each delay lies within ±jitter of its nominal value
  bool operator==(const BackoffPolicy&) const = default;
};

class Backoff {
 public:
  explicit Backoff(BackoffPolicy policy = {}, std::uint64_t seed = std::random_device{}());

  // The delay before the next attempt; doubles the nominal delay after it.
  std::chrono::milliseconds Next();
  // Back to the first delay (after a success).
  void Reset();
  std::chrono::milliseconds nominal() const { return nominal_; }

 private:
  BackoffPolicy policy_;
  std::chrono::milliseconds nominal_;
  std::mt19937_64 random_;
};

}  // namespace kit::gateway
