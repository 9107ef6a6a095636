// A sound stream's times from its sample count: exact steps of the samples
// sent, moved only when arrivals show the count more than the bound off.
#include "camera/sound_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kit::gateway::test {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr int kRate = 8000;
constexpr std::int64_t kPayloadSamples = 2048;  // 256 ms at 8 kHz
constexpr std::int64_t kPayloadNs = kPayloadSamples * 1'000'000'000 / kRate;

struct ClockCase {
  const char* name;
  // The arrival of payload i less its length, from the device's own time
  // (payload i starts at i * kPayloadNs on the device's clock).
  std::int64_t (*arrival)(int i);
  int payloads;
  std::uint64_t moves_at_least, moves_at_most;
};

// Deterministic jitter of up to 30 ms, never early.
std::int64_t Jitter(int i) { return ((i * 7919) % 31) * kMs; }

const ClockCase kCases[] = {
    {"steady", [](int i) { return i * kPayloadNs; }, 400, 0, 0},
    {"late arrivals alone", [](int i) { return i * kPayloadNs + Jitter(i); }, 400, 0, 0},
    {"a first payload that came late",
     [](int i) { return i * kPayloadNs + (i == 0 ? 120 * kMs : Jitter(i)); }, 40, 1, 3},
    // 1000 ppm: 0.256 ms a payload, the bound reached about every 160 payloads.
    {"a slow device clock", [](int i) { return i * kPayloadNs * 1001 / 1000 + Jitter(i); }, 800, 3,
     6},
    {"a fast device clock", [](int i) { return i * kPayloadNs * 999 / 1000 + Jitter(i); }, 800, 3,
     8},
    {"half a second lost", [](int i) { return i * kPayloadNs + (i >= 20 ? 500 * kMs : 0); }, 40, 1,
     1},
};

TEST(SoundClock, StepsBySamplesAndStaysWithinTheBoundOfTheArrivals) {
  for (const ClockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SoundClock clock;
    const std::int64_t origin = 5'000 * kMs;
    std::int64_t previous = 0;
    std::uint64_t moves = 0;
    int off_steps = 0;
    for (int i = 0; i < c.payloads; ++i) {
      const std::int64_t arrival = origin + c.arrival(i);
      const std::int64_t start = clock.Stamp(arrival, kPayloadSamples, kRate);
      if (i > 0) {
        // Every step is the samples before it, unless the count was moved.
        const bool moved = clock.moves() != moves;
        moves = clock.moves();
        if (!moved) {
          EXPECT_EQ(start - previous, kPayloadNs) << "payload " << i;
        } else {
          ++off_steps;
          EXPECT_GT(start, previous) << "times keep rising";
          EXPECT_EQ((start - previous) % (1'000'000'000 / kRate), 0) << "whole samples";
        }
      }
      // Never after the payload's own arrival by more than the bound, and
      // behind it by more only while the late arrivals are still a second's
      // (or the slack of a first late payload is used up).
      EXPECT_LE(start - arrival, SoundClock::kDriftBoundNs) << "payload " << i;
      previous = start;
    }
    EXPECT_GE(clock.moves(), c.moves_at_least);
    EXPECT_LE(clock.moves(), c.moves_at_most);
    EXPECT_EQ(static_cast<std::uint64_t>(off_steps), clock.moves());
  }
}

TEST(SoundClock, ResetAnchorsTheNextPayloadAtItsArrival) {
  SoundClock clock;
  EXPECT_EQ(clock.Stamp(1000 * kMs, kPayloadSamples, kRate), 1000 * kMs);
  EXPECT_EQ(clock.Stamp(1300 * kMs, kPayloadSamples, kRate), 1000 * kMs + kPayloadNs);
  clock.Reset();
  EXPECT_EQ(clock.Stamp(9000 * kMs, kPayloadSamples, kRate), 9000 * kMs);
  EXPECT_EQ(clock.moves(), 0u);
}

// A session's first payload starts where its first picture does: the
// samples before it are cut (the payload dropped if it ended before the
// picture), a payload that began later is led in by silence, up to a
// second.
TEST(SoundClock, FirstPayloadIsFittedToStartWithTheFirstPicture) {
  struct Case {
    const char* name;
    std::int64_t arrival_start_ns;  // the picture at 10 s
    FirstSoundFit fit;
  };
  const std::int64_t picture = 10'000 * kMs;
  const Case cases[] = {
      {"began 100 ms before", picture - 100 * kMs, {800, 0, false}},
      {"began with it", picture, {0, 0, false}},
      {"began 0.1 sample before: a whole one goes", picture - 12'500, {1, 0, false}},
      {"ended before it", picture - kPayloadNs - 5 * kMs, {kPayloadSamples, 0, true}},
      {"ended as it came", picture - kPayloadNs, {kPayloadSamples, 0, true}},
      {"began 50 ms after", picture + 50 * kMs, {0, 400, false}},
      {"began over a second after: left alone", picture + 1'500 * kMs, {0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstSoundFit fit = FitFirstSound(picture, c.arrival_start_ns, kPayloadSamples, kRate);
    EXPECT_EQ(fit.cut_samples, c.fit.cut_samples);
    EXPECT_EQ(fit.pad_samples, c.fit.pad_samples);
    EXPECT_EQ(fit.dropped, c.fit.dropped);
  }
}

}  // namespace
}  // namespace kit::gateway::test
