/*
 * Checks that a segment's path and its camera and start time convert into each other, and that
 * other paths and unusable camera names are turned down.
 */
#include <gtest/gtest.h>

#include "recording/segment_name.h"

namespace kit::gateway::recording {
namespace {

TEST(SegmentName, PathRoundTripsThroughItsName) {
  // The name holds whole seconds, so a start with a fraction would not compare equal after
  // parsing.
  const WallTime start = std::chrono::floor<std::chrono::seconds>(WallClock::now());
  const std::string path = SegmentPath("door", start);
  ASSERT_EQ(path.size(), std::string("door/YYYY-MM-DD/HH-MM-SS.avi").size());
  const auto parsed = ParseSegmentPath(path);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->camera, "door");
  EXPECT_EQ(parsed->start, start);
}

TEST(SegmentName, OtherFilesAreNotSegments) {
  // Some of these have the right shape but no real time behind them, such as February 31 or hour
  // 25.
  for (const char* path :
       {"door/2026-12-24/14-05-09.mp4", "door/2026-12-24/events.log", "2026-12-24/14-05-09.avi",
        "door/2026-02-31/14-05-09.avi", "door/2026-12-24/25-05-09.avi",
        "door/x/2026-12-24/14-05-09.avi", "../2026-12-24/14-05-09.avi",
        "door/2026-12-24/14-05-9.avi", "do or/2026-12-24/14-05-09.avi"}) {
    EXPECT_FALSE(ParseSegmentPath(path)) << path;
  }
}

TEST(SegmentName, CameraNamesThatAreOnePathElement) {
  for (const char* ok : {"door", "Front_Yard-2", "cam.1"})
    EXPECT_TRUE(IsStorableCameraName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "caf\xc3\xa9", "a\\b"})
    EXPECT_FALSE(IsStorableCameraName(bad)) << bad;
}

}  // namespace
}  // namespace kit::gateway::recording
