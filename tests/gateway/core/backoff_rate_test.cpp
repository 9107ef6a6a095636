// Retry delays and the ten-second rates.
#include <gtest/gtest.h>

#include "camera/rate_window.h"
#include "core/backoff.h"

namespace kit::gateway {
namespace {

using std::chrono::milliseconds;

TEST(GatewayBackoff, DoublesFromOneSecondToThirtyWithinTheJitter) {
  Backoff backoff({}, 42);
  // Each delay doubles until 16000 would give 32000, which is held at 30000. The jitter is a fifth
  // either way, so the first delay may be 800 to 1200 ms.
  const long nominal[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (long n : nominal) {
    const long d = backoff.Next().count();
    EXPECT_GE(d, n * 8 / 10) << n;
    EXPECT_LE(d, n * 12 / 10) << n;
  }
  backoff.Reset();
  EXPECT_LE(backoff.Next().count(), 1200);
}

TEST(GatewayBackoff, CamerasThatFellTogetherDoNotRetryInStep) {
  Backoff a({}, 1), b({}, 2);
  int same = 0;
  for (int i = 0; i < 8; ++i) same += a.Next() == b.Next();
  // One equal pair in eight is tolerated, as two jittered delays can coincide by chance.
  EXPECT_LT(same, 2);
}

TEST(GatewayRates, CountOverTheLastTenSecondsOnly) {
  RateWindow w;
  // Times are in microseconds, so frames 40000 apart make 25 per second.
  const std::int64_t s = 1000000;
  // 25 frames of 1000 bytes per second for 20 s, then silence.
  for (int second = 100; second < 120; ++second)
    for (int f = 0; f < 25; ++f) w.Add(second * s + f * 40000, 1000);
  // The tolerance is about one second's share of the window: 25 frames / 10 s = 2.5.
  EXPECT_NEAR(w.FramesPerSecond(120 * s), 25.0, 2.6);
  EXPECT_NEAR(w.BitsPerSecond(120 * s), 200000.0, 21000.0);
  EXPECT_NEAR(w.FramesPerSecond(125 * s), 12.5,
              2.6);  // half the window is silent
  EXPECT_EQ(w.FramesPerSecond(131 * s), 0.0);
}

TEST(GatewayRates, AYoungStreamIsNotDilutedByTheWholeWindow) {
  RateWindow w;
  const std::int64_t start = 500 * 1000000LL;
  for (int f = 0; f < 50; ++f) w.Add(start + f * 40000, 100);  // 2 s at 25 fps
  // Dividing the 50 frames by the full ten seconds would give 5.
  EXPECT_NEAR(w.FramesPerSecond(start + 2000000), 25.0, 1.0);
}

}  // namespace
}  // namespace kit::gateway
