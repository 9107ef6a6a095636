#include "common/result_output.h"

#include <fcntl.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "host/connect_report.h"

namespace kit::tools {

struct ResultOutput::Buffer {
  explicit Buffer(int fd) : buf(fd, std::ios::out) {}
  __gnu_cxx::stdio_filebuf<char> buf;
};

ResultOutput::ResultOutput(bool trace) {
  // Text already buffered has to leave through the original descriptor; flushed later, it would
  // end up in the pipe.
  std::fflush(stdout);
  std::cout.flush();
  const int results = dup(STDOUT_FILENO);
  int ends[2];
  // Without a duplicate or a pipe, results go through std::cout, results_fd_ stays 1 and no thread
  // starts, so the destructor only flushes.
  if (results < 0 || pipe2(ends, O_CLOEXEC) != 0) {
    if (results >= 0) close(results);
    stream_ = std::make_unique<std::ostream>(std::cout.rdbuf());
    return;
  }
  dup2(ends[1], STDOUT_FILENO);
  // Descriptor 1 must be the one write end left here: with a second one open, read would not
  // report the end and the join would hang.
  close(ends[1]);
  fcntl(results, F_SETFD, FD_CLOEXEC);
  results_fd_ = results;
  buffer_ = std::make_unique<Buffer>(results);
  stream_ = std::make_unique<std::ostream>(&buffer_->buf);
  reader_ = std::thread([this, fd = ends[0], trace] { ReadTrace(fd, trace); });
}

ResultOutput::~ResultOutput() {
  if (stream_) stream_->flush();
  if (!reader_.joinable()) return;
  // The pipe's last writer goes: the reader sees its end.
  std::fflush(stdout);
  if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  reader_.join();
}

void ResultOutput::ReadTrace(int fd, bool trace) {
  std::string line;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    if (trace) (void)!write(STDERR_FILENO, chunk, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        line += chunk[i];
        continue;
      }
      host::NoteLibraryTrace(line);
      line.clear();
    }
  }
  close(fd);
}

}  // namespace kit::tools
