#pragma once
// The times of one sound stream, counted in samples: each payload starts
// where the one before it ended, so that RTP time stamps advance by exactly
// the samples sent (RFC 3551) and players hear neither clicks nor gaps.
//
// The device's sample clock and the gateway's clock, on which the picture
// is stamped as it arrives, run apart a little; a payload lost on the way
// leaves a hole. Arrival keeps the count honest: a payload cannot start
// later than its arrival less its length, so a sound time past that is the
// count running ahead, and a count that every payload of the last second
// outran is behind. Beyond kDriftBound either way the count is moved to
// where the arrivals say, in whole samples; the sound then jumps once.
//
// kDriftBound is 40 ms: inside what viewers do not notice between sound and
// picture (ITU-R BT.1359: 45 ms sound early, 125 ms sound late), and
// far above the drift of a device clock over minutes (100 ppm is 40 ms in
// 400 s), so a sound source with a sound clock is moved every few minutes
// at most. A late arrival alone moves nothing: only when every payload of
// the window came late is the count behind.
#include <cstdint>
#include <deque>

namespace kit::gateway {

// How a session's first sound payload is fitted to its first picture, so
// that both streams start at the same instant: a client that times each
// stream from its first packet until the first sender report, then from the
// report's clock (ffmpeg does), would otherwise see the later stream's time
// jump at the report by the difference, backwards when its first packet
// came first. A payload that began before the picture loses its earlier
// samples (all of them: it is dropped), one that began after it up to
// kMaxSoundPadNs later is led in by silence.
struct FirstSoundFit {
  std::int64_t cut_samples = 0;  // dropped from the front
  std::int64_t pad_samples = 0;  // silence put in front
  bool dropped = false;          // nothing of it is left
};
inline constexpr std::int64_t kMaxSoundPadNs = 1'000'000'000;
FirstSoundFit FitFirstSound(std::int64_t first_picture_ns, std::int64_t arrival_start_ns,
                            std::int64_t samples, int rate);

class SoundClock {
 public:
  static constexpr std::int64_t kDriftBoundNs = 40'000'000;
  static constexpr std::int64_t kWindowNs = 1'000'000'000;

  // The start of the next payload, `samples` long at `rate` per second.
  // `arrival_start_ns`: its arrival less its length, on the clock the
  // result is on. The first payload after a Reset starts there.
  std::int64_t Stamp(std::int64_t arrival_start_ns, std::int64_t samples, int rate);
  // A new stream: the next payload anchors the count again.
  void Reset();

  // The count was moved this often since it was made.
  std::uint64_t moves() const { return moves_; }

 private:
  struct Arrival {
    std::int64_t start_ns;  // the arrival less the length
    std::int64_t late_ns;   // how much later than the count said
  };
  void Move(std::int64_t by_ns, int rate);
  std::int64_t Time(int rate) const;

  bool anchored_ = false;
  std::int64_t anchor_ns_ = 0;
  std::int64_t samples_ = 0;  // counted since the anchor
  std::int64_t last_start_ns_ = 0;
  std::deque<Arrival> window_;
  std::uint64_t moves_ = 0;
};

}  // namespace kit::gateway
