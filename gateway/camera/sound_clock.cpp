#include "camera/sound_clock.h"

#include <algorithm>

namespace kit::gateway {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return a / b + (a % b > 0 ? 1 : 0); }

}  // namespace

FirstSoundFit FitFirstSound(std::int64_t first_picture_ns, std::int64_t arrival_start_ns,
                            std::int64_t samples, int rate) {
  FirstSoundFit fit;
  if (rate <= 0) return fit;
  const std::int64_t lead_ns = first_picture_ns - arrival_start_ns;
  if (lead_ns > 0) {
    fit.cut_samples = std::min(samples, CeilDiv(lead_ns * rate, kSecondNs));
    fit.dropped = fit.cut_samples >= samples;
  } else if (-lead_ns <= kMaxSoundPadNs) {
    fit.pad_samples = -lead_ns * rate / kSecondNs;
  }
  return fit;
}

void SoundClock::Reset() {
  anchored_ = false;
  window_.clear();
}

std::int64_t SoundClock::Time(int rate) const { return anchor_ns_ + samples_ * kSecondNs / rate; }

// In whole samples, so that the count stays on its grid; never to or
// before the start of the payload before, so that times keep rising.
void SoundClock::Move(std::int64_t by_ns, int rate) {
  const std::int64_t earliest = last_start_ns_ + CeilDiv(kSecondNs, rate);
  const std::int64_t samples =
      std::max(by_ns * rate / kSecondNs, CeilDiv((earliest - Time(rate)) * rate, kSecondNs));
  if (samples == 0) return;
  samples_ += samples;
  for (Arrival& a : window_) a.late_ns -= samples * kSecondNs / rate;
  ++moves_;
}

std::int64_t SoundClock::Stamp(std::int64_t arrival_start_ns, std::int64_t samples, int rate) {
  if (rate <= 0) return arrival_start_ns;
  if (!anchored_) {
    anchored_ = true;
    anchor_ns_ = arrival_start_ns;
    samples_ = 0;
    window_.assign(1, {arrival_start_ns, 0});
  } else {
    while (!window_.empty() && window_.front().start_ns < arrival_start_ns - kWindowNs)
      window_.pop_front();
    window_.push_back({arrival_start_ns, arrival_start_ns - Time(rate)});
    const std::int64_t late = window_.back().late_ns;
    std::int64_t least_late = late;
    for (const Arrival& a : window_) least_late = std::min(least_late, a.late_ns);
    // Ahead of a payload's own arrival: certainly wrong. Moved to half the
    // bound before that arrival, which may itself have come late, so that a
    // fast device clock is not caught up with at every payload.
    if (late < -kDriftBoundNs)
      Move(late - kDriftBoundNs / 2, rate);
    else if (least_late > kDriftBoundNs)
      Move(least_late, rate);
  }
  const std::int64_t start = Time(rate);
  last_start_ns_ = start;
  samples_ += samples;
  return start;
}

}  // namespace kit::gateway
