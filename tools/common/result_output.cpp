#include "common/result_output.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace kit::tools {

struct ResultOutput::Buffer {
  explicit Buffer(int fd) : buf(fd, std::ios::out) {}
  __gnu_cxx::stdio_filebuf<char> buf;
};

ResultOutput::ResultOutput(bool trace) {
  std::fflush(stdout);
  std::cout.flush();
  const int results = dup(STDOUT_FILENO);
  if (results < 0) {
    stream_ = std::make_unique<std::ostream>(std::cout.rdbuf());
    return;
  }
  const int sink = trace ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink >= 0) {
    dup2(sink, STDOUT_FILENO);
    close(sink);
  }
  fcntl(results, F_SETFD, FD_CLOEXEC);
  buffer_ = std::make_unique<Buffer>(results);
  stream_ = std::make_unique<std::ostream>(&buffer_->buf);
}

ResultOutput::~ResultOutput() {
  if (stream_) stream_->flush();
}

}  // namespace kit::tools
