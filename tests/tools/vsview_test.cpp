// vsview run as a program, headless, against a simulated server of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <csignal>

#include "background_job.h"
#include "child_program.h"
#include "command_output.h"
#include "emulator/emulator.h"
#include "loopback.h"

namespace {

// A command's standard output and error together, and its exit status.
kit::test::CommandOutput Spawn(const std::string& command) {
  return kit::test::RunCommand(command + " 2>&1");
}

// A simulated server's options for a small stream with a key frame every
// third of a second, on an address of its own.
emulator::Options SmallStream() {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.resolution = 6;
  options.key_interval = 10;
  return options;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Vsview, RecordsAndSnapshotsHeadlessForTheGivenTime) {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.resolution = 6;
  options.password = "view-secret";
  emulator::Server server(options);
  server.Start();

  const kit::test::CommandOutput r =
      Spawn("SDL_AUDIODRIVER=dummy VS_PASSWORD=view-secret " VSVIEW_PATH
            " --headless --seconds 3 --record out.avi --snapshot shot.png " +
            options.bind);
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find("stream: 176x144"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("fps |"), std::string::npos) << r.text;  // the status line
  EXPECT_NE(r.text.find("snapshot shot.png (176x144)"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("view-secret"), std::string::npos);

  const std::string avi = Bytes("out.avi");
  ASSERT_GT(avi.size(), 4096u);
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  EXPECT_EQ(avi.substr(8, 4), "AVI ");
  const std::string png = Bytes("shot.png");
  ASSERT_GT(png.size(), 100u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(Vsview, ConnectFailureAndBadUsageExitNonZero) {
  const std::string address = kit::test::unique_loopback_address();  // nothing serves there
  kit::test::CommandOutput r =
      Spawn(std::string(VSVIEW_PATH) + " --headless --seconds 1 " + address);
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("vsview: cannot connect to " + address + " port 80"), std::string::npos)
      << r.text;
  // Files that cannot be written are refused before anything connects.
  for (const char* option : {"--record /nonexistent/x.avi", "--snapshot /nonexistent/x.png",
                             "--raw /nonexistent/x.m4v"}) {
    r = Spawn(std::string(VSVIEW_PATH) + " --headless --seconds 1 " + option + " " + address);
    EXPECT_EQ(r.status, 1) << option << r.text;
    EXPECT_NE(r.text.find("/nonexistent/"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("cannot connect"), std::string::npos) << r.text;
  }
  EXPECT_EQ(Spawn(std::string(VSVIEW_PATH) + " --seconds x " + address).status, 2);
  EXPECT_EQ(Spawn(std::string(VSVIEW_PATH) + " --frobnicate").status, 2);
  r = Spawn(std::string(VSVIEW_PATH) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--record", "--seconds", "--snapshot", "--headless", "--user",
                           "--password", "r ", "s ", "q "})
    EXPECT_NE(r.text.find(word), std::string::npos) << word;
}

// The elementary stream on standard output is what a player reads: it
// starts with the configuration and a key frame and decodes to the end.
TEST(Vsview, RawStreamGoesToAPlayerThroughAPipe) {
  const emulator::Options options = SmallStream();
  emulator::Server server(options);
  server.Start();
  const kit::test::CommandOutput r =
      Spawn("SDL_AUDIODRIVER=dummy VS_PASSWORD=" + options.password +
            " " VSVIEW_PATH " --headless --no-status --seconds 3 --raw - " + options.bind +
            " 2>raw-messages.txt | ffprobe -v error -f m4v -count_frames -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 -");
  ASSERT_EQ(r.status, 0) << r.text;
  int frames = 0;
  char codec[16] = {};
  ASSERT_EQ(std::sscanf(r.text.c_str(), "%15[^,],176,144,%d", codec, &frames), 2) << r.text;
  EXPECT_STREQ(codec, "mpeg4");
  EXPECT_GT(frames, 40);
  // The messages went to standard error, away from the stream.
  EXPECT_NE(Bytes("raw-messages.txt").find("stream: 176x144"), std::string::npos);
}

// A corrupt stream: one line on standard error while it lasts, the stream
// comes back by itself, and the run ends with the failure it reported.
TEST(Vsview, StreamErrorsAreOneLineEachAndFailTheRun) {
  const emulator::Options options = SmallStream();
  emulator::Server server(options);
  server.Start();
  tools_test::ChildProgram vsview(
      {VSVIEW_PATH, "--headless", "--no-status", "--seconds", "30", options.bind},
      {"SDL_AUDIODRIVER=dummy", "VS_PASSWORD=" + options.password});
  ASSERT_TRUE(vsview.WaitForOutput("stream: 176x144", std::chrono::seconds(10))) << vsview.output();
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = true; });
  EXPECT_TRUE(
      vsview.WaitForOutput("vsview: the stream from " + options.bind + " stopped (error 2050)",
                           std::chrono::seconds(10)))
      << vsview.output();
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = false; });
  EXPECT_TRUE(vsview.WaitForOutput("is back", std::chrono::seconds(15)) ||
              vsview.WaitForOutput("connected again", std::chrono::seconds(15)))
      << vsview.output();
  vsview.Signal(SIGINT);
  EXPECT_EQ(vsview.Wait(std::chrono::seconds(10)), 1) << vsview.output();
}

// "vsview ADDR &" from an interactive shell: the terminal's keys are not
// its to take while it runs in the background (taking them would stop it,
// SIGTTOU); it views and ends as in the foreground.
TEST(Vsview, RunsToItsEndAsABackgroundJobOfATerminal) {
  const emulator::Options options = SmallStream();
  emulator::Server server(options);
  server.Start();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("VS_PASSWORD", options.password.c_str(), 1);
  kit::test::BackgroundJob vsview({VSVIEW_PATH, "--headless", "--seconds", "2", options.bind});
  unsetenv("VS_PASSWORD");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(vsview.Outcome(std::chrono::seconds(15)), "exited 0");
}

}  // namespace
