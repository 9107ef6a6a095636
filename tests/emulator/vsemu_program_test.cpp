// vsemu as a program, as a shell starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "background_job.h"
#include "loopback.h"
#include "test_client.h"

namespace emulator {
namespace {

using namespace std::chrono_literals;

// "vsemu --bind ADDR &" from an interactive shell: standard input is the
// terminal, but vsemu is not in its foreground, so a read of its console
// would stop it (SIGTTIN) with its ports open and nothing answering. It must
// serve on. High ports: no root needed.
TEST(VsemuProgram, ServesAsABackgroundJobOfATerminal) {
  const std::string address = kit::test::unique_loopback_address();
  kit::test::BackgroundJob vsemu(
      {VSEMU_PATH, "--bind", address, "--http-port", "8080", "--command-port", "2323", "--quiet"});
  ASSERT_GT(vsemu.pid(), 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!test::CanConnect(address, 9002) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms);  // the console has tried to read by now
  std::string answer;
  if (test::CanConnect(address, 9002)) {
    test::TestClient motion(address, 9002);
    motion.Send("motion:viziva482\r\n");
    answer = motion.ReadLine();
  }
  EXPECT_EQ(answer, "OK\r\n") << "the job: " << vsemu.Outcome(0ms);
  EXPECT_EQ(vsemu.Outcome(0ms), "");  // still serving
}

}  // namespace
}  // namespace emulator
