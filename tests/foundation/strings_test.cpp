// Bounded string operations, memory operations and path joining, with the
// process-ending reports for their misuse.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "foundation/reports.h"
#include "foundation/strings.h"
#include "log_reading.h"

namespace {

using foundation_test::IsStamped;
using foundation_test::Lines;
using foundation_test::ReadFile;
using namespace stravo;

// One row of the tables for StrCopy and StrCat. The source text is not part of a row: each test
// passes one fixed source to Apply, so a row's expected text depends on its initial text and size
// alone.
struct CopyCase {
  const char* name;
  const char* initial;   // the destination's text before the call
  // Counts the whole destination including its terminator, and is signed so that rows can pass
  // zero and negative sizes.
  int32_t size;          // the size passed
  const char* expected;  // the destination's text after the call
};

// The buffer holds 16 bytes filled with 'x' beyond the initial text, so that
// an untouched or overrun byte shows.
std::string Apply(char* (*operation)(char*, const char*, int32_t), const CopyCase& c,
                  const char* source) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // Copies the terminator too, so StrCat finds an end to append at and a row whose call writes
  // nothing reads back as its initial text.
  std::memcpy(buffer, c.initial, std::strlen(c.initial) + 1);
  operation(buffer, source, c.size);
  // The largest size in the tables is 10, so byte 15 lies beyond what a call may write. A new row
  // must keep its size and its initial text below 16 bytes.
  EXPECT_EQ(buffer[15], 'x') << "overrun";
  // The bounded length keeps a missing terminator from reading past the buffer; the result would
  // then be 16 characters long and fail the comparison.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

TEST(StrCopy, CutsAndTerminatesWithinTheSize) {
  // "abcdef" takes 7 bytes with its terminator, so size 7 just fits, size 4 keeps three
  // characters, and size 1 has room for the terminator alone.
  const CopyCase cases[] = {
      {"fits", "", 8, "abcdef"},
      {"exact", "", 7, "abcdef"},
      {"cut to three", "", 4, "abc"},
      {"size one empties", "zz", 1, ""},
      {"size zero untouched", "zz", 0, "zz"},
      {"negative size untouched", "zz", -5, "zz"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(StrCopy, c, "abcdef"), c.expected);
  }
  // A null destination is handed back, unlike a null source, which ends the process.
  EXPECT_EQ(StrCopy(nullptr, "abc", 4), nullptr);
}

TEST(StrCat, AppendsIntoWhatIsLeft) {
  // The size is that of the whole buffer, not of the room left: with "ab" and size 5, 5 - 2 - 1 =
  // 2 characters are appended. Text already longer than the size stays uncut.
  const CopyCase cases[] = {
      {"room enough", "ab", 10, "abcdef"},
      {"cut", "ab", 5, "abcd"},
      {"already full", "abcdefg", 8, "abcdefg"},
      {"text longer than the size", "abcdefghij", 4, "abcdefghij"},
      {"size zero", "ab", 0, "ab"},
      {"empty destination", "", 4, "cde"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(StrCat, c, "cdef"), c.expected);
  }
}

TEST(StrNCopy, TakesAtMostCountCharacters) {
  char buffer[8];
  EXPECT_STREQ(StrNCopy(buffer, "abcdef", sizeof buffer, 3), "abc");
  // The smaller of count and size - 1 decides: count 5 would take five characters, but size 4
  // leaves room for three.
  EXPECT_STREQ(StrNCopy(buffer, "abcdef", 4, 5), "abc");
  EXPECT_STREQ(StrNCopy(buffer, "abcdef", sizeof buffer, 0), "");
  // The source need not be terminated within count.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_STREQ(StrNCopy(buffer, unterminated, sizeof buffer, 3), "xyz");
  // The largest int32_t as count shows that the copy ends at the source's terminator and that the
  // count does not overflow.
  EXPECT_STREQ(StrNCopy(buffer, "ab", sizeof buffer, 2147483647), "ab");
}

// A separator is added unless the path is empty or already ends in a slash or backslash. With size
// 12, "/var/log" (8), the slash, "Ex" and the terminator fill the buffer; with size 9 the path
// stays as it was, without a trailing slash.
TEST(PathAppend, JoinsWithOneSeparator) {
  struct Case {
    const char* path;
    int32_t size;
    const char* expected;
  } cases[] = {
      {"/var/log", 32, "/var/log/Exception.txt"},
      {"/var/log/", 32, "/var/log/Exception.txt"},
      {"C:\\logs\\", 32, "C:\\logs\\Exception.txt"},
      {"", 32, "Exception.txt"},
      {"/var/log", 12, "/var/log/Ex"},
      {"/var/log", 9, "/var/log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char path[32];
    StrCopy(path, c.path, sizeof path);
    EXPECT_STREQ(PathAppend(path, "Exception.txt", c.size), c.expected);
  }
}

TEST(MemoryOperations, CopyMoveAndZero) {
  char block[8] = "abcdefg";
  // The ranges overlap: bytes 0 to 3 go to 1 to 4. A plain forward copy would smear the first 'a'
  // over them.
  MemMove(block + 1, block, 4);
  EXPECT_STREQ(block, "aabcdfg");
  char copy[8];
  EXPECT_EQ(MemCopy(copy, block, 8), copy);
  EXPECT_STREQ(copy, "aabcdfg");
  EXPECT_EQ(MemCopy(copy, block, 0), copy);
  ZeroMem(copy, 4);
  // Compares all 8 bytes, so it also shows that ZeroMem stopped after the fourth.
  EXPECT_EQ(std::memcmp(copy, "\0\0\0\0dfg", 8), 0);
  EXPECT_STREQ(ZeroStr(block), "");
  EXPECT_EQ(StrLen("abc"), 3);
}

TEST(FileSize, MeasuresOrReportsMinusOne) {
  foundation_test::WriteFile("sized", std::string(1234, 'x'));
  EXPECT_EQ(FileSize("sized"), 1234);
  EXPECT_EQ(FileSize("missing"), -1);
  EXPECT_EQ(FileSize(nullptr), -1);
}

TEST(StringMisuseDeathTest, NullSourcesEndTheProcess) {
  char buffer[8];
  // EXPECT_EXIT runs its statement in a child process, so the reports reach this test through the
  // log file on disk.
  EXPECT_EXIT(StrCopy(buffer, nullptr, 8), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(StrCat(buffer, nullptr, 8), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(StrNCopy(buffer, "a", 8, -1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MemCopy(buffer, nullptr, 1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MemMove(buffer, buffer, -1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(PathAppend(buffer, nullptr, 8), testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  // One line from each of the six calls above; adding a call changes this count.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines)
    EXPECT_NE(line.find("> program_bug: File: "), std::string::npos) << line;
}

TEST(StringMisuseDeathTest, LoggedChecksNameTheCaller) {
  char buffer[8];
  EXPECT_EXIT(ZeroMem(buffer, 0, "caller.cpp", 42), testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 2u);
  char expected[128];
  // The report prints the address cut to 32 bits, hence the cast. The match needs the child
  // process to have the buffer at the same address as here.
  std::snprintf(expected, sizeof expected, "ZeroMem( 0x%X, 0 ): File: caller.cpp, Line: 42",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
  EXPECT_EQ(lines[0], expected);
  EXPECT_NE(lines[1].find("> program_bug: File: "), std::string::npos);

  EXPECT_EXIT(StrLen(nullptr, "caller.cpp", 7), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ZeroStr(nullptr, "caller.cpp", 8), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ZeroMem(nullptr, 4, "caller.cpp", 9), testing::ExitedWithCode(1), "");
  const auto all = Lines(ReadFile(kExceptionLogName));
  // The log is appended to: two lines from the first call and two from each of the three later
  // ones. The caller's line comes first in each pair, so they stand at 2, 4 and 6.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[2], "StrLen( NULL ): File: caller.cpp, Line: 7");
  EXPECT_EQ(all[4], "ZeroStr( 0x0 ): File: caller.cpp, Line: 8");
  EXPECT_EQ(all[6], "ZeroMem( 0x0, 4 ): File: caller.cpp, Line: 9");
}

}  // namespace
