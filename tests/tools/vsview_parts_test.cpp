// The viewer's parts that need no window: the pauses between reconnects,
// the status line, the names of the files it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error_lines.h"
#include "vsview/output_files.h"
#include "vsview/reconnect_policy.h"
#include "vsview/status_line.h"

namespace {

using namespace std::chrono_literals;
using kit::host::StreamCounts;

// Feeds the viewer's window-free parts with made-up times, counts and files and checks what they
// answer. The status line and the error lines take the current time as an argument, so no test
// sleeps. These two and the reconnect policy keep state from call to call, so the order of calls
// within a test is part of what it checks. The file name helpers work on real files in a folder
// under the current directory.
TEST(ReconnectPolicy, DoublesFromOneSecondToThirtyAndStartsOverAfterASuccess) {
  kit::tools::vsview::ReconnectPolicy policy;
  std::vector<long> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(static_cast<long>(policy.NextDelay().count()));
  // The sixth delay would double from 16 to 32 and is held at 30.
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  policy.Reset();
  EXPECT_EQ(policy.NextDelay(), 1s);
}

TEST(StatusLine, ShowsTroubleOnlyWhenThereIsSomeAndStartsOverOnANewConnection) {
  kit::tools::vsview::StatusLine line;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  StreamCounts counts;
  counts.connected = true;
  EXPECT_EQ(line.Update(counts, t0, false, {}), "");  // the first sample
  counts.video_frames = 25;
  counts.bytes = 12500;
  std::string text = line.Update(counts, t0 + 1s, false, {});
  // Rates come from the difference to the sample before: 25 frames in 1 s, and 12500 bytes * 8 =
  // 100000 bits, or 100 kbit/s.
  EXPECT_NE(text.find(" 25.0 fps |    100 kbit/s"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_EQ(text.find("decode"), std::string::npos) << text;

  counts.video_frames = 50;
  counts.dropped = 3;
  counts.decode_errors = 2;
  text = line.Update(counts, t0 + 2s, true, 65s);
  // The recording time passed in, 65 s, is shown as 01:05.
  EXPECT_NE(text.find("rec 01:05 | dropped 3 | decode errors 2"), std::string::npos) << text;

  // A new connection counts from zero: no rate from the old counts.
  counts = StreamCounts{};
  counts.connected = true;
  counts.video_frames = 5;
  // The frame count fell from 50 to 5, so this sample only sets a new base; the next gives 30 - 5
  // = 25 frames in 1 s.
  EXPECT_EQ(line.Update(counts, t0 + 3s, false, {}), "");
  counts.video_frames = 30;
  EXPECT_NE(line.Update(counts, t0 + 4s, false, {}).find(" 25.0 fps"), std::string::npos);
}

TEST(ErrorLines, OneLinePerKindAndSecondWithTheHeldOnesCounted) {
  kit::tools::ErrorLines lines;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_EQ(lines.Admit(1039, "error 1039", t0), "error 1039");
  EXPECT_EQ(lines.Admit(1039, "error 1039", t0 + 100ms), "");
  EXPECT_EQ(lines.Admit(1039, "error 1039", t0 + 900ms), "");
  EXPECT_EQ(lines.Admit(1036, "error 1036", t0 + 900ms), "error 1036");  // another kind
  // The lines at 100 ms and 900 ms were held back, hence the 2. Showing the count also clears it:
  // the next line has no suffix.
  EXPECT_EQ(lines.Admit(1039, "error 1039", t0 + 1100ms), "error 1039 (2 more like it not shown)");
  EXPECT_EQ(lines.Admit(1039, "error 1039", t0 + 2200ms), "error 1039");
}

TEST(OutputFiles, NamesNeverOverwriteAndUnwritablePathsAreFoundAtStart) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::current_path() / "output-files";
  // Leftovers from an earlier run would shift the numbers expected below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string taken = (dir / "shot.png").string();
  EXPECT_EQ(kit::tools::vsview::FreeName(taken), taken);
  std::ofstream(taken) << "x";
  std::ofstream((dir / "shot-2.png").string()) << "x";
  // Numbering starts at 2, and both the plain name and -2 are taken.
  EXPECT_EQ(kit::tools::vsview::FreeName(taken), (dir / "shot-3.png").string());

  const std::time_t when = 1798120800;  // a fixed moment; the name carries its local date
  const std::string dated = kit::tools::vsview::DatedName((dir / "vsview").string(), ".avi", when);
  // Only the length is compared, because the digits depend on the machine's time zone while their
  // number does not.
  EXPECT_EQ(dated.size(), (dir / "vsview-20261224-143500.avi").string().size()) << dated;
  std::ofstream(dated) << "x";
  // The same moment again, now with the file in place: -2 goes before the four characters of
  // ".avi".
  EXPECT_EQ(kit::tools::vsview::DatedName((dir / "vsview").string(), ".avi", when),
            dated.substr(0, dated.size() - 4) + "-2.avi");

  // An existing file still counts as one that can be created. An empty `why` is found in any text,
  // so those rows check only the result.
  struct Case {
    std::string path;
    bool ok;
    std::string why;
  } cases[] = {
      {(dir / "new.avi").string(), true, ""},
      {taken, true, ""},
      {"/nonexistent/x.avi", false, "no such folder"},
      {dir.string(), false, "is a folder"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(kit::tools::vsview::CanCreate(c.path, why), c.ok) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_FALSE(fs::exists(dir / "new.avi"));  // the check leaves nothing behind
}

}  // namespace
