/*
 * Runs a program in a background process group of a new pseudo-terminal and tells how it stopped
 * or ended. The constructor forks a session leader, which forks the job and writes two lines to a
 * pipe: the job's id and, after waiting, its outcome. The constructor reads the first line;
 * Outcome reads the second and keeps it, and the destructor decides by it whether to kill the job.
 */
#include "background_job.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kit::test {
namespace {

// The negation uses the result, as a cast to void alone does not silence GCC's unused-result
// warning.
void WriteLine(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

// A line from `fd` within `limit`; empty on time-out or end.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) return {};
    char c = 0;
    // Reading single bytes leaves the second report line in the pipe for Outcome.
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

BackgroundJob::BackgroundJob(const std::vector<std::string>& argv) {
  int report[2];
  if (pipe(report) != 0) return;
  shell_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
  if (shell_ == 0) {
    close(report[0]);
    const pid_t job = fork();
    if (job == 0) {
      close(report[1]);
      // Leaves the leader's group, which holds the terminal's foreground.
      setpgid(0, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    WriteLine(report[1], std::to_string(job) + "\n");
    int status = 0;
    // WUNTRACED makes the wait return for a stopped job too.
    waitpid(job, &status, WUNTRACED);
    WriteLine(report[1], WIFSTOPPED(status) ? "stopped " + std::to_string(WSTOPSIG(status)) + "\n"
                         : WIFSIGNALED(status)
                             ? "killed " + std::to_string(WTERMSIG(status)) + "\n"
                             : "exited " + std::to_string(WEXITSTATUS(status)) + "\n");
    _exit(0);
  }
  close(report[1]);
  report_ = report[0];
  if (shell_ < 0) return;
  job_ = std::atoi(ReadLine(report_, std::chrono::seconds(5)).c_str());
  drain_ = std::thread([fd = terminal_] {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });
}

std::string BackgroundJob::Outcome(std::chrono::milliseconds limit) {
  if (outcome_.empty() && report_ >= 0) outcome_ = ReadLine(report_, limit);
  return outcome_;
}

BackgroundJob::~BackgroundJob() {
  const std::string outcome = Outcome(std::chrono::milliseconds(0));
  // A job that exited or was killed has been reaped, so its id may already belong to another
  // process.
  if (job_ > 0 && (outcome.empty() || outcome.rfind("stopped", 0) == 0)) kill(job_, SIGKILL);
  if (shell_ > 0) waitpid(shell_, nullptr, 0);
  // The leader and the job are gone: the terminal's reader sees its end.
  if (drain_.joinable()) drain_.join();
  if (terminal_ >= 0) close(terminal_);
  if (report_ >= 0) close(report_);
}

}  // namespace kit::test
