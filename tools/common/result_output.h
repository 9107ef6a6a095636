#pragma once
// Stravo writes trace lines to standard output; a tool keeps standard output
// for its results. ResultOutput moves the process's file descriptor 1 onto a
// pipe whose lines it reads (they tell how a connect is going) and passes on
// to standard error with `trace`, or drops; it hands out a stream on the
// original standard output.
#include <memory>
#include <ostream>
#include <thread>

namespace kit::tools {

class ResultOutput {
 public:
  explicit ResultOutput(bool trace);
  ~ResultOutput();
  ResultOutput(const ResultOutput&) = delete;
  ResultOutput& operator=(const ResultOutput&) = delete;

  std::ostream& out() { return *stream_; }
  // The descriptor of the original standard output, for bytes rather than
  // lines (flush out() before writing to it).
  int fd() const { return results_fd_; }

 private:
  struct Buffer;
  void ReadTrace(int fd, bool trace);

  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  std::thread reader_;
  int results_fd_ = 1;
};

}  // namespace kit::tools
