#pragma once
// A program started as "PROGRAM ARGS &" from an interactive shell: a process
// group of its own behind the foreground of a terminal (a pseudo-terminal
// here) that is its standard input, output and error. What it does with the
// terminal then can stop it (SIGTTIN, SIGTTOU) as a shell's job control does.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kit::test {

class BackgroundJob {
 public:
  explicit BackgroundJob(const std::vector<std::string>& argv);
  ~BackgroundJob();  // kills the job if it still lives
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // "stopped N" (signal N stopped it), "exited N", "killed N" once the job
  // stops or ends within `limit`; empty while it runs.
  std::string Outcome(std::chrono::milliseconds limit);
  pid_t pid() const { return job_; }

 private:
  pid_t shell_ = -1;  // the terminal's session leader, in its foreground
  pid_t job_ = -1;
  int terminal_ = -1;
  int report_ = -1;  // the leader's report: the job's id, then how it stopped or ended
  std::string outcome_;
  std::thread drain_;  // the terminal's output, read so that the job never blocks on it
};

}  // namespace kit::test
