// vsview run as a program, headless, against a simulated server of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "emulator/emulator.h"
#include "loopback.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
};

ProgramRun Spawn(const std::string& command) {
  ProgramRun r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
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

  const ProgramRun r = Spawn("SDL_AUDIODRIVER=dummy VS_PASSWORD=view-secret " VSVIEW_PATH
                      " --headless --seconds 3 --record out.avi --snapshot shot.png " + options.bind);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("stream: 176x144"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fps |"), std::string::npos) << r.out;  // the status line
  EXPECT_NE(r.out.find("snapshot shot.png (176x144)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("view-secret"), std::string::npos);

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
  ProgramRun r = Spawn(std::string(VSVIEW_PATH) + " --headless --seconds 1 " + address);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("vsview: "), std::string::npos);
  EXPECT_EQ(Spawn(std::string(VSVIEW_PATH) + " --seconds x " + address).status, 2);
  EXPECT_EQ(Spawn(std::string(VSVIEW_PATH) + " --frobnicate").status, 2);
  r = Spawn(std::string(VSVIEW_PATH) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--record", "--seconds", "--snapshot", "--headless", "--user", "--password", "r ", "s ", "q "})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
