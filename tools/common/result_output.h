#pragma once
// Stravo writes trace lines to standard output; a tool keeps standard output
// for its results. ResultOutput moves the process's file descriptor 1 away
// (to /dev/null, or to standard error with `trace`) and hands out a stream
// on the original standard output.
#include <memory>
#include <ostream>

namespace kit::tools {

class ResultOutput {
 public:
  explicit ResultOutput(bool trace);
  ~ResultOutput();
  ResultOutput(const ResultOutput&) = delete;
  ResultOutput& operator=(const ResultOutput&) = delete;

  std::ostream& out() { return *stream_; }

 private:
  struct Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace kit::tools
