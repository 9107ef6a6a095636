// Exceptions, the size-limited exception log and memory exhaustion.
#include <sys/stat.h>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "foundation/date_order.h"
#include "foundation/exception.h"
#include "foundation/exception_manager.h"
#include "foundation/library_foundation.h"
#include "foundation/log_file.h"
#include "foundation/paths.h"
#include "foundation/reports.h"
#include "log_reading.h"
#include "scratch_dir.h"

namespace {

using foundation_test::IsStamped;
using foundation_test::Lines;
using foundation_test::ReadFile;
using foundation_test::WriteFile;
using namespace stravo;

// The library loaded in the test's scratch directory.
class ExceptionLogTest : public testing::Test {
 protected:
  // IsStamped knows only the year-first stamp. This runs after foundation_ has been built, so it
  // replaces whatever order was in force once the library had loaded.
  void SetUp() override { SetDateOrder(kDateOrderYearMonthDay); }

  // Loads the library when the fixture is built and unloads it when the fixture is destroyed.
  // GoogleTest builds a new fixture for each test, so each one starts with a fresh write count and
  // its own "first write".
  FoundationScope foundation_;
};

// A file of whole 100-byte lines ("%07d" and 92 dots), then extra bytes.
std::string NumberedLines(int count, int extra = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07d", i);
    text += number + std::string(92, '.') + "\n";
  }
  return text + std::string(static_cast<size_t>(extra), '+');
}

TEST_F(ExceptionLogTest, TheLogLivesInTheCurrentDirectoryAtLoad) {
  EXPECT_EQ(std::string(ExceptionLog()->Path()), kit::test::scratch_dir() + "/ExceptionLog.txt");
  EXPECT_STREQ(ExceptionLog()->InstLock().Name(), "LogFile");
}

TEST_F(ExceptionLogTest, RuntimeErrorCarriesOnlyItsClassName) {
  testing::internal::CaptureStdout();
  try {
    // Logs and prints first, then throws; the FAIL below is reached only if the call returns.
    RaiseRuntimeError("net.cpp", 17, "");
    FAIL() << "returned";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.name, "RuntimeError");
    EXPECT_STREQ(e.description, "");
    EXPECT_NE(dynamic_cast<const RuntimeError*>(&e), nullptr);
  }
  try {
    RaiseRuntimeError("net.cpp", 18, "inst_ptr!=NULL");
  } catch (const RuntimeError& e) {
    // The description given to the call goes to the log and stdout but not into the exception,
    // whose own description stays empty.
    EXPECT_STREQ(e.description, "");
  }
  try {
    RaiseProgramBug("net.cpp", 19, "50% of %s");  // the description is text, not a format
  } catch (const ProgramBug& e) {
    EXPECT_STREQ(e.name, "ProgramBug");
  }
  try {
    RaiseProgramBug("net.cpp", 20, "");
  } catch (const ProgramBug&) {
  }
  // The ", Desc: " part appears only when the description is not empty, as the first and last
  // lines show. Stdout gets the text without the stamp that the log file adds.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "RuntimeError: File: net.cpp, Line: 17\n"
            "RuntimeError: File: net.cpp, Line: 18, Desc: inst_ptr!=NULL\n"
            "ProgramBug: File: net.cpp, Line: 19, Desc: 50% of %s\n"
            "ProgramBug: File: net.cpp, Line: 20\n");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsStamped(lines[0], "RuntimeError: File: net.cpp, Line: 17")) << lines[0];
  EXPECT_TRUE(IsStamped(lines[1], "RuntimeError: File: net.cpp, Line: 18, Desc: inst_ptr!=NULL"));
  EXPECT_TRUE(IsStamped(lines[2], "ProgramBug: File: net.cpp, Line: 19, Desc: 50% of %s"));
  EXPECT_TRUE(IsStamped(lines[3], "ProgramBug: File: net.cpp, Line: 20"));
  EXPECT_EQ(ExceptionLog()->WriteCount(), 4);
}

// The line is written by the constructor that takes file, line and description. Copying, throwing
// a copy and copying the caught object must add nothing, or one error would show up several times
// in the log.
TEST_F(ExceptionLogTest, CopiesLogNothing) {
  testing::internal::CaptureStdout();
  const RuntimeError original("a.cpp", 1, "once");
  RuntimeError copy = original;
  try {
    throw copy;
  } catch (const RuntimeError& caught) {
    RuntimeError again = caught;
    EXPECT_STREQ(again.name, "RuntimeError");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(ReadFile(kExceptionLogName)).size(), 1u);
}

TEST_F(ExceptionLogTest, RequireRaisesTheConditionText) {
  testing::internal::CaptureStdout();
  const char* buffer = nullptr;
  const int size = 0;
  // The message is the condition as spelled in the source, with NULL left unexpanded. The second
  // call, whose condition holds, must go on without raising.
  EXPECT_THROW(STRAVO_REQUIRE(buffer != NULL && size > 0), RuntimeError);
  STRAVO_REQUIRE(size == 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(", Desc: buffer != NULL && size > 0\n"),
            std::string::npos);
}

TEST_F(ExceptionLogTest, LongTextIsCutNotOverrun) {
  const std::string text(5000, 'z');
  testing::internal::CaptureStdout();
  EXPECT_TRUE(LogException("%s", text.c_str()));
  // Stdout gets 1023 characters of the text, then the newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(1023, 'z') + "\n");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 1u);
  // The stamp takes 22 of these characters, from "<" to the space after ">", so 1000 of the 5000 z
  // are left. Together with the newline and the NUL the line fills 1024 bytes.
  EXPECT_EQ(lines[0].size(), 1022u);
  EXPECT_EQ(lines[0].back(), 'z');
}

// What the log holds after the first write of a load, given what it held
// before.
std::string AfterFirstWrite(const std::string& before) {
  // Replaces the whole log before anything is written through the library. Trimming is tied to the
  // first write of a load, so a test must call this once and before any other LogException.
  WriteFile(kExceptionLogName, before);
  testing::internal::CaptureStdout();
  LogException("new line");
  testing::internal::GetCapturedStdout();
  return ReadFile(kExceptionLogName);
}

TEST_F(ExceptionLogTest, FirstWriteTrimsOnlyPastTheLimit) {
  // 716800 bytes exactly: left alone.
  const std::string at_limit = NumberedLines(7168);
  // The limit itself is still allowed: 7168 lines of 100 bytes are exactly 716800, and the old
  // content must survive byte for byte in front of the new line.
  ASSERT_EQ(at_limit.size(), 716800u);
  const std::string kept = AfterFirstWrite(at_limit);
  EXPECT_EQ(kept.substr(0, at_limit.size()), at_limit);
  EXPECT_TRUE(IsStamped(Lines(kept).back(), "new line"));
}

TEST_F(ExceptionLogTest, OneBytePastTheLimitIsCutToWholeLines) {
  // 7168 lines and a last line of one byte: 716801 bytes.
  const std::string past = NumberedLines(7168, 1);
  ASSERT_EQ(past.size(), 716801u);
  const std::string after = AfterFirstWrite(past);
  const auto lines = Lines(after);
  // The newest whole lines under 512000 bytes: 5119 of 100 bytes and "+",
  // whose newline-less end the new line completes.
  ASSERT_EQ(lines.size(), 5120u);
  // 5119 lines and the "+" are 511901 bytes, and one more line would make 512001. The oldest line
  // kept is therefore number 7168 - 5119 = 2049.
  EXPECT_EQ(lines.front(), "0002049" + std::string(92, '.'));
  EXPECT_EQ(lines[5118], "0007167" + std::string(92, '.'));
  // The stamp starts at the second character, because the leftover "+" had no newline and the new
  // line was appended straight to it.
  EXPECT_TRUE(IsStamped(lines.back().substr(1), "new line")) << lines.back().substr(0, 40);
  EXPECT_EQ(lines.back()[0], '+');
  // Taking off the last line leaves the 511900 bytes of old lines and one newline, which must stay
  // below the size to keep.
  EXPECT_LT(after.size() - lines.back().size(), 512000u);
  // The temporary file used for trimming must be gone once the trim has succeeded.
  EXPECT_FALSE(std::ifstream("ExceptionLog.txt.temp").good());
}

TEST_F(ExceptionLogTest, ANewLogIsCreatedWithoutTrimming) {
  testing::internal::CaptureStdout();
  // A log that does not exist yet has nothing to trim, and that must not make the write fail.
  EXPECT_TRUE(LogException("first %d", 1));
  testing::internal::GetCapturedStdout();
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsStamped(lines[0], "first 1"));
}

TEST(LogFileTrim, KeepsTheNewestWholeLinesUnderTheSize) {
  LogFile log("trim.log");
  // Trim(maximum, keep) acts only when the file is larger than maximum and then keeps the newest
  // whole lines that fit under keep. The 12-byte text with keep 8 retains "bbbb\nc\n", 7 bytes.
  // The result is true also when nothing had to be cut, but false for an empty file.
  struct Case {
    std::string before;
    int32_t maximum, keep;
    bool result;
    std::string after;
  } cases[] = {
      {"", 10, 5, false, ""},                         // empty
      {"aaaa\nbbbb\n", 10, 5, true, "aaaa\nbbbb\n"},  // at the maximum
      {"aaaa\nbbbb\nc\n", 10, 5, true, "c\n"},        // "bbbb\n" would make 7
      {"aaaa\nbbbb\nc\n", 10, 8, true, "bbbb\nc\n"},
      {"aaaa\nbbbb\ncc", 10, 5, true, "cc"},  // an unfinished last line counts
      {std::string(9000, 'x') + "\nshort\n", 100, 50, true, "short\n"},  // a line past the buffer
      {"aaaa\nbbbb\nc\n", 10, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.substr(0, 20));
    WriteFile("trim.log", c.before);
    EXPECT_EQ(log.Trim(c.maximum, c.keep), c.result);
    EXPECT_EQ(ReadFile("trim.log"), c.after);
  }
  std::remove("trim.log");
  // A missing file gives false, like an empty one.
  EXPECT_FALSE(log.Trim(10, 5));
}

TEST(LogFileTrim, AFailedCopyLeavesTheLogAlone) {
  LogFile log("guarded.log");
  const std::string before = "aaaa\nbbbb\nc\n";
  WriteFile("guarded.log", before);
  // A directory under the temporary name makes opening it for writing fail. The log must come
  // through whole, so Trim may not touch it before the copy is complete.
  mkdir("guarded.log.temp", 0700);  // the temporary file cannot be opened
  EXPECT_FALSE(log.Trim(10, 5));
  EXPECT_EQ(ReadFile("guarded.log"), before);
}

TEST(LogFileCounter, TrimsOnWritesOneHundredOneAndTwoHundredOne) {
  LogFile log("count.log");
  const std::string big = NumberedLines(8000);
  int trims = 0;
  for (int write = 1; write <= 250; ++write) {
    // Restores 800000 bytes before each write, so every write finds a file over the limit and only
    // the counter decides whether it is trimmed.
    WriteFile("count.log", big);
    log.Write(false, "x");
    // The kept lines stay under 512000 bytes, and "x" with its newline adds two, so a trimmed file
    // is below 512002. An untrimmed one has 800002 bytes.
    const bool trimmed = FileSize("count.log") < 512002;
    EXPECT_EQ(trimmed, write == 1 || write == 101 || write == 201) << write;
    trims += trimmed;
  }
  EXPECT_EQ(trims, 3);
  EXPECT_EQ(log.WriteCount(), 250);
}

// These reports append to the same file without going through the LogFile object, so they neither
// raise the count nor use up its first write. The file still gains all four lines, including the
// one program_bug writes from its child process.
TEST_F(ExceptionLogTest, BasicReportsLeaveTheCounterAlone) {
  LogPlain("plain");
  runtime_error("a.cpp", 1, "soft", false);
  EXPECT_EXIT(program_bug("a.cpp", 2), testing::ExitedWithCode(1), "");
  EXPECT_EQ(ExceptionLog()->WriteCount(), 0);
  testing::internal::CaptureStdout();
  LogException("counted");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ExceptionLog()->WriteCount(), 1);
  EXPECT_EQ(Lines(ReadFile(kExceptionLogName)).size(), 4u);
}

TEST(ExceptionLogDeathTest, LoggingWithoutTheLibraryIsAProgramBug) {
  EXPECT_EXIT(LogException("early"), testing::ExitedWithCode(1), "");
  { FoundationScope foundation; }
  // The scope above has loaded and unloaded the library, so logging must fail after an unload just
  // as it does before the first load.
  EXPECT_EXIT(RuntimeError("a.cpp", 1, "late"), testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the message is compared, since the file and line after it belong to the
  // library's own source.
  EXPECT_NE(lines[1].find("> program_bug: File: "), std::string::npos);
}

// Far beyond any machine's memory, so malloc refuses at once.
constexpr size_t kImpossible = size_t{1} << 46;

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST_F(ExceptionLogTest, ExhaustedMemoryIsLoggedAndFails) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer's allocator reports instead";
  // Loading sets memory aside for the moment when an allocation fails.
  ASSERT_TRUE(ExceptionManager::Instance()->HoldsReserve());
  testing::internal::CaptureStdout();
  EXPECT_THROW((void)::operator new(kImpossible), std::bad_alloc);
  // The first failure gives the reserve up, so the later failures here are reported without it.
  EXPECT_FALSE(ExceptionManager::Instance()->HoldsReserve());
  // The nothrow form and MemAlloc return null where plain new throws, yet each logs the same line,
  // which makes three in all.
  EXPECT_EQ(::operator new(kImpossible, std::nothrow), nullptr);
  EXPECT_EQ(MemAlloc(kImpossible), nullptr);
  // A small request must still succeed after the failures and add no line.
  void* fine = MemAlloc(16);
  EXPECT_NE(fine, nullptr);
  MemFree(fine);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line =
      "Memory not enough when allocating " + std::to_string(kImpossible) + " bytes of memory!";
  EXPECT_EQ(out, line + "\n" + line + "\n" + line + "\n");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsStamped(lines[2], line));
}

TEST(ExceptionManager, UnloadRestoresThePreviousHandler) {
  // The new-handler is one setting for the whole process, so whatever was installed before the
  // load has to be back after the unload.
  const std::new_handler before = std::get_new_handler();
  {
    FoundationScope foundation;
    EXPECT_NE(std::get_new_handler(), before);
  }
  EXPECT_EQ(std::get_new_handler(), before);
}

}  // namespace
