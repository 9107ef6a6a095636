// A host process with a connected, playing control ends on SIGTERM and on
// SIGINT as it would without the control: the sound output takes neither.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "emulator/emulator.h"
#include "loopback.h"

extern char** environ;

namespace {

// The child's status, or -1 if it is still running after `timeout`.
int WaitForExit(pid_t child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(HostSignals, ConnectedControlLeavesSigtermAndSigintToTheHost) {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.audio_payload_ms = 64;
  emulator::Server server(options);
  server.Start();

  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reports on descriptor 3, which keeps its standard output out of the pipe.
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = SIGNAL_VICTIM;
    std::string address = options.bind;
    char* args[] = {program, address.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies early gives end of file, so the read
    // returns 0 instead of blocking.
    close(out[1]);

    pollfd ready{out[0], POLLIN, 0};
    char line[32] = {};
    const bool playing = poll(&ready, 1, 10000) == 1 && read(out[0], line, sizeof line - 1) > 0;
    close(out[0]);
    if (playing) kill(child, signal);
    const int status = playing ? WaitForExit(child, std::chrono::milliseconds(5000)) : -1;
    // The child is killed and reaped before the assertions, because a failing ASSERT leaves the
    // test at once and would leave the process running.
    if (status == -1) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(playing);
    EXPECT_EQ(std::string(line), "playing\n");
    ASSERT_NE(status, -1) << "still running after the signal";
    // Ending is not enough: a handler that caught the signal and called exit would give a normal
    // exit status, and this check would fail.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

}  // namespace
