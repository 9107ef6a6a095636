/*
 * Keeps frame and byte totals in a ring of one-second buckets and turns them into rates on
 * request. Add picks the slot by the second modulo ten and restarts it when it still holds another
 * second, so no timer has to expire old data. Sum skips stale slots by their stamp, and both rates
 * divide its totals by the time it reports.
 */
#include "camera/rate_window.h"

#include <algorithm>

namespace kit::gateway {

void RateWindow::Add(std::int64_t now_us, std::uint64_t bytes) {
  const std::int64_t second = now_us / 1000000;
  Bucket& bucket = buckets_[static_cast<std::size_t>(second % kSeconds)];
  if (bucket.second != second) bucket = Bucket{second, 0, 0};
  ++bucket.frames;
  bucket.bytes += bytes;
  if (first_us_ < 0) first_us_ = now_us;
}

void RateWindow::Sum(std::int64_t now_us, std::uint64_t& frames, std::uint64_t& bytes,
                     double& seconds) const {
  frames = bytes = 0;
  seconds = 0;
  if (first_us_ < 0) return;
  const std::int64_t second = now_us / 1000000;
  for (const Bucket& bucket : buckets_) {
    if (bucket.second < 0 || bucket.second > second || bucket.second <= second - kSeconds) continue;
    frames += bucket.frames;
    bytes += bucket.bytes;
  }
  // The window ends now and reaches back ten whole seconds, or to the first
  // frame when the stream is younger than that.
  const double window_start = std::max<double>(static_cast<double>(second - kSeconds + 1) * 1e6,
                                               static_cast<double>(first_us_));
  // At 12.5 s the window starts with second 3, so the divisor is 9.5. The floor of one second
  // keeps a first frame from giving a huge rate.
  seconds = std::max(1.0, (static_cast<double>(now_us) - window_start) / 1e6);
}

double RateWindow::FramesPerSecond(std::int64_t now_us) const {
  std::uint64_t frames, bytes;
  double seconds;
  Sum(now_us, frames, bytes, seconds);
  return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
}

double RateWindow::BitsPerSecond(std::int64_t now_us) const {
  std::uint64_t frames, bytes;
  double seconds;
  Sum(now_us, frames, bytes, seconds);
  return seconds > 0 ? static_cast<double>(bytes) * 8.0 / seconds : 0.0;
}

void RateWindow::Clear() {
  buckets_ = {};
  first_us_ = -1;
}

}  // namespace kit::gateway
