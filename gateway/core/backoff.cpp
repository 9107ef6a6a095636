/*
 * Hands out retry delays from a nominal value that doubles up to a ceiling, with random jitter
 * applied to what is returned.
 */
#include "core/backoff.h"

#include <algorithm>

namespace kit::gateway {

Backoff::Backoff(BackoffPolicy policy, std::uint64_t seed)
    : policy_(policy), nominal_(policy.first), random_(seed) {}

std::chrono::milliseconds Backoff::Next() {
  const double spread = std::clamp(policy_.jitter, 0.0, 1.0);
  std::uniform_real_distribution<double> factor(1.0 - spread, 1.0 + spread);
  const auto delay =
      std::chrono::milliseconds(static_cast<long long>(nominal_.count() * factor(random_)));
  // The ceiling bounds the nominal value, before jitter: 30000 ms with jitter 0.2 yields 24000 to
  // 36000 ms.
  nominal_ = std::min(nominal_ * 2, policy_.ceiling);
  return std::max(delay, std::chrono::milliseconds(1));
}

void Backoff::Reset() { nominal_ = policy_.first; }

}  // namespace kit::gateway
