// The lock-free reports: trace, log lines and the process-ending reports.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/date_order.h"
#include "foundation/library_foundation.h"
#include "foundation/reports.h"
#include "log_reading.h"

namespace {

using foundation_test::IsStamped;
using foundation_test::Lines;
using foundation_test::ReadFile;
using namespace stravo;

// Tests the library's three ways of reporting: Trace to a standard stream, WriteLogLine to a named
// file, and LogPlain, program_bug and runtime_error to the exception log. Trace output is
// captured, and files are read back through the helpers in log_reading.h. The log tests compare
// whole contents or line counts, so each needs to start without a log left by another test.
TEST(Trace, WritesTheTextUnchanged) {
  testing::internal::CaptureStdout();
  Trace(TraceTopic::kConnection, "a %d %s", 1, "b");
  Trace(TraceTopic::kConnection, "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a 1 b\n");
}

TEST(Trace, LongTextIsCutToTheBuffer) {
  const std::string long_text(20000, 'x');
  testing::internal::CaptureStdout();
  Trace(TraceTopic::kConnection, "%s", long_text.c_str());
  // The buffer holds 16384 bytes with the terminating NUL, so 16383 characters come through.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(16383, 'x'));
}

// The library chooses the trace target when it loads (with its foundation),
// from the environment.
TEST(Trace, GoesWhereTheEnvironmentSays) {
  // An unknown setting such as "loud" falls back to stdout.
  struct Case {
    const char* setting;  // null: unset
    bool on_stdout;
    bool on_stderr;
  };
  const Case cases[] = {
      {nullptr, true, false}, {"stdout", true, false}, {"stderr", false, true},
      {"off", false, false},  {"", true, false},       {"loud", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    if (c.setting)
      setenv(kTraceTargetVariable, c.setting, 1);
    else
      unsetenv(kTraceTargetVariable);
    // Loading the foundation is what reads the variable, so the environment must be set before
    // this line.
    FoundationScope foundation;
    // Both streams are captured, so the test also sees that the text does not turn up on the other
    // one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Trace(TraceTopic::kConnection, "line %d\n", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.on_stdout ? "line 1\n" : "");
    EXPECT_EQ(err, c.on_stderr ? "line 1\n" : "");
  }
  unsetenv(kTraceTargetVariable);
  // The target is shared by the whole process; this puts stdout back for the tests that follow.
  SetTraceTarget(TraceTarget::kStdout);
}

TEST(WriteLogLine, ComposesByTheTwoFlags) {
  // IsStamped expects the year first, so the order is fixed before the first line is written.
  SetDateOrder(kDateOrderYearMonthDay);
  // The first flag asks for the time stamp, the second for a newline at the end.
  EXPECT_TRUE(WriteLogLine("new.log", "plain", false, true));  // creates the file
  EXPECT_TRUE(WriteLogLine("new.log", "stamped", true, true));
  EXPECT_TRUE(WriteLogLine("new.log", "no newline", false, false));
  EXPECT_TRUE(WriteLogLine("new.log", "|", true, false));
  const std::string text = ReadFile("new.log");
  const auto lines = Lines(text);
  // Four calls make three lines: the third call ends without a newline, so the fourth call's stamp
  // follows on the same line, right after "no newline".
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "plain");
  EXPECT_TRUE(IsStamped(lines[1], "stamped")) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 11), "no newline<");
  EXPECT_EQ(text.back(), '|');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(WriteLogLine, CutsLongTextButKeepsTheNewline) {
  // The line, newline included, fits the 1024-byte buffer with its NUL.
  const std::string long_text(3000, 'y');
  EXPECT_TRUE(WriteLogLine("long.log", long_text.c_str(), false, true));
  EXPECT_EQ(ReadFile("long.log"), std::string(1022, 'y') + "\n");
}

TEST(WriteLogLine, UnwritablePathFails) {
  // Two separate failures: a directory that does not exist, and a path that is itself a directory.
  EXPECT_FALSE(WriteLogLine("no/such/dir/x.log", "lost", true, true));
  EXPECT_FALSE(WriteLogLine(".", "lost", true, true));
}

TEST(LogPlain, AppendsUnstampedToTheExceptionLog) {
  LogPlain("value %d", 5);
  LogPlain("%s", "next");
  EXPECT_EQ(ReadFile(kExceptionLogName), "value 5\nnext\n");
}

TEST(ReportsDeathTest, ProgramBugLogsAndExitsWithOne) {
  // The call runs in a child process, which must exit with status 1. The line it logged stays in
  // the file for this process to read.
  EXPECT_EXIT(program_bug("caller.cpp", 12), testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsStamped(lines[0], "program_bug: File: caller.cpp, Line: 12")) << lines[0];
}

TEST(ReportsDeathTest, FatalRuntimeErrorLogsAndExitsWithOne) {
  EXPECT_EXIT(runtime_error("caller.cpp", 3, "CreateEvent", true), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(runtime_error("caller.cpp", 4, "", true), testing::ExitedWithCode(1), "");
  // With false as the last argument the call logs and returns, so it can run in the test process
  // itself.
  runtime_error("caller.cpp", 5, "goes on", false);
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      IsStamped(lines[0], "runtime_error: File: caller.cpp, Line: 3, Msg: \"CreateEvent\""));
  EXPECT_TRUE(IsStamped(lines[1], "runtime_error: File: caller.cpp, Line: 4")) << lines[1];
  EXPECT_TRUE(IsStamped(lines[2], "runtime_error: File: caller.cpp, Line: 5, Msg: \"goes on\""));
}

TEST(ReportsDeathTest, ProgramBugDefaultsToTheCallersPlace) {
  // The default arguments take the place of the call, which must stay on the line directly below
  // this one. Anything put between the two makes the expected number wrong.
  const int line = __LINE__ + 1;
  EXPECT_EXIT(program_bug(), testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsStamped(
      lines[0], std::string("program_bug: File: ") + __FILE__ + ", Line: " + std::to_string(line)))
      << lines[0];
}

}  // namespace
