// The drop trace handed to a host's callback: the lines come without the
// "vistrel: " a terminal needs, whether VISTREL_TRACE_DROPS is set or not
// (it is not in this process), still limited per kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/drop_trace.h"
#include "vistrel.h"

namespace vistrel::test {
namespace {

void Collect(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(DropTrace, ACallbackTakesTheLinesAndGivesThemBackWhenCleared) {
  ASSERT_FALSE(DropTraceEnabled());
  std::vector<std::string> lines;
  DropTraceLimiter limiter;
  testing::internal::CaptureStderr();
  VistrelSetTraceCallback(&Collect, &lines);
  TraceDrop(limiter, "ring refused", "no room", 1);
  TraceDrop(limiter, "ring flushed", "too many waiting", 3);
  for (int i = 0; i < DropTraceLimiter::kLinesPerWindow; ++i) TraceDrop(limiter, "x", "y", 1);
  VistrelSetTraceCallback(nullptr, nullptr);
  TraceDrop(limiter, "after", "cleared", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(lines.size(), static_cast<size_t>(DropTraceLimiter::kLinesPerWindow));
  EXPECT_EQ(lines[0], "ring refused: no room");
  EXPECT_EQ(lines[1], "ring flushed: too many waiting (3 frames)");
}

}  // namespace
}  // namespace vistrel::test
