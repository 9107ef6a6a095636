#pragma once
// A tool run as a child process, the way a user runs it: its standard output
// and error collected together, waited for by what it prints, stopped by a
// signal.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools_test {

class ChildProgram {
 public:
  // Starts argv[0] with `environment` ("NAME=value") added to this process's.
  ChildProgram(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // True once the output holds `text` (searched from `from` on), false when
  // `limit` passes or the program ends first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit, size_t from = 0);
  // The exit status; -1 when it did not end within `limit` (it is then
  // killed), 128 + N when signal N ended it.
  int Wait(std::chrono::milliseconds limit);
  void Signal(int signal);
  std::string output();

 private:
  void Read(int fd);

  pid_t pid_ = -1;
  int status_ = -2;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool closed_ = false;
};

// Runs to the end (at most `limit`) and returns the status and output.
struct ProgramRun {
  int status = -1;
  std::string out;
};
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tools_test
