#pragma once
// A program started by a test, its standard output read line by line on a
// thread of its own (kept for the waits), its standard error passed through.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit::test {

class ChildProcess {
 public:
  // Starts `argv[0]` (searched on PATH) with `argv`; throws when it cannot.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();  // SIGKILL if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal);
  // Waits up to `timeout` for the program to end; its exit status, or -1.
  int Wait(std::chrono::milliseconds timeout);
  void Kill();  // SIGKILL and wait

  std::vector<std::string> lines() const;
  // Waits until some line satisfies `match`; returns it or "" on time-out.
  std::string WaitForLine(const std::function<bool(const std::string&)>& match,
                          std::chrono::milliseconds timeout) const;

 private:
  void ReadOutput(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::vector<std::string> lines_;
};

}  // namespace kit::test
