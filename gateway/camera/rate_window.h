#pragma once
// Frames and bytes per second over the last ten seconds, from one-second
// buckets: cheap to add to on the frame path, exact enough for a dashboard.
#include <array>
#include <cstdint>

namespace kit::gateway {

class RateWindow {
 public:
  static constexpr int kSeconds = 10;

  // `now_us`: a monotonic time in microseconds.
  void Add(std::int64_t now_us, std::uint64_t bytes);
  // Frames per second and bits per second over the window ending at now_us
  // (over the time since the first frame while that is shorter).
  double FramesPerSecond(std::int64_t now_us) const;
  double BitsPerSecond(std::int64_t now_us) const;
  void Clear();

 private:
  struct Bucket {
    std::int64_t second = -1;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
  };
  void Sum(std::int64_t now_us, std::uint64_t& frames, std::uint64_t& bytes, double& seconds) const;

  std::array<Bucket, kSeconds> buckets_{};
  std::int64_t first_us_ = -1;
};

}  // namespace kit::gateway
