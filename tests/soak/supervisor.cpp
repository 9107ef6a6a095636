/*
 * Forks a child that runs the given function with its standard output and standard error
 * redirected into two pipes, while the parent polls both pipes until each one ends. Each pipe has
 * a LineReader that copies the raw bytes on and hands whole lines to CountTrace or CountSanitizer,
 * and both of these add to the same Watch. The parent collects the child's exit status after the
 * pipes are drained, so the child can't block on a full pipe while the parent waits for it to end.
 */
#include "supervisor.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace soak {
namespace {

constexpr std::string_view kStreamErrorTexts[] = {"header id incorrect", "Wrong data size",
                                                  "frame buffer over flow"};
// The stream parser also raises (a description without its control data, a
// frame before the picture size is known, a buffer overflow); the receive
// thread restarts the stream after those just as after a stream error.
constexpr std::string_view kStreamParserFile = "network/data_stream.cpp";
constexpr std::string_view kRaiseTexts[] = {"RuntimeError: File: ", "ProgramBug: File: "};
constexpr std::string_view kSanitizerTexts[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                "WARNING: ThreadSanitizer", "runtime error:"};

bool Contains(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

// One line can raise several counters. A raise text counts when the same line names the parser's
// file, and then adds to both stream_errors and stream_raises, which keeps the raises a subset of
// the errors.
void CountTrace(Watch& w, std::string_view line) {
  ++w.trace_lines;
  for (auto text : kStreamErrorTexts)
    if (Contains(line, text)) ++w.stream_errors;
  if (Contains(line, kStreamParserFile))
    for (auto text : kRaiseTexts)
      if (Contains(line, text)) {
        ++w.stream_errors;
        ++w.stream_raises;
      }
  if (Contains(line, "Auto disconnection for idle network traffic")) ++w.idle_disconnects;
  if (Contains(line, "SVS_DataStream::DisconnectionHandler()")) ++w.disconnections;
}

void CountSanitizer(Watch& w, std::string_view line) {
  for (auto text : kSanitizerTexts)
    if (Contains(line, text)) ++w.sanitizer_reports;
}

// Splits what arrives on one pipe into lines and hands each to `take`.
struct LineReader {
  int fd;
  // Bytes after the last line break, kept for the next read: "ab\ncd" followed by "ef\n" gives the
  // lines "ab" and "cdef".
  std::string partial;
  bool open = true;
  template <class Take>
  void Read(Take take, FILE* copy_to, FILE* copy_file) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      open = false;
      // A last line without a line break, as a crash may leave it, is still counted.
      if (!partial.empty()) take(partial);
      return;
    }
    if (copy_to) fwrite(buffer, 1, static_cast<size_t>(n), copy_to);
    if (copy_file) fwrite(buffer, 1, static_cast<size_t>(n), copy_file);
    partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
      take(std::string_view(partial).substr(start, end - start));
    // The views given to `take` point into `partial`, so the erase waits until the loop is done,
    // and `take` must not keep a view.
    partial.erase(0, start);
  }
};

}  // namespace

Watch Supervise(const std::function<int()>& body, const std::string& stderr_copy,
                const std::string& trace_copy) {
  Watch w;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    w.crashed = true;
    w.how_it_ended = "no pipes";
    return w;
  }
  // Output still buffered here would be duplicated by the fork, and the child's copy would land in
  // the trace pipe.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    const int code = body();
    // _exit doesn't flush stdio, so the tail of the trace would be lost without this.
    std::fflush(nullptr);
    _exit(code);
  }
  // While the parent holds a write end, the pipe never reports its end and the loop below would
  // not finish.
  close(out[1]);
  close(err[1]);
  FILE* copy = std::fopen(stderr_copy.c_str(), "w");
  FILE* trace_file = std::fopen(trace_copy.c_str(), "w");
  LineReader trace{out[0], {}}, diagnostics{err[0], {}};
  while (trace.open || diagnostics.open) {
    // poll ignores a negative descriptor, so a finished pipe no longer wakes the loop.
    pollfd fds[2] = {{trace.open ? trace.fd : -1, POLLIN, 0},
                     {diagnostics.open ? diagnostics.fd : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Any event leads to a read, since a hang-up may come without POLLIN and the read is what
    // detects the end.
    if (fds[0].revents)
      trace.Read([&](std::string_view l) { CountTrace(w, l); }, nullptr, trace_file);
    if (fds[1].revents)
      diagnostics.Read([&](std::string_view l) { CountSanitizer(w, l); }, stderr, copy);
  }
  if (copy) std::fclose(copy);
  if (trace_file) std::fclose(trace_file);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    w.crashed = true;
    w.how_it_ended =
        "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else {
    w.exit_code = WEXITSTATUS(status);
    w.how_it_ended = "exit " + std::to_string(w.exit_code);
  }
  return w;
}

}  // namespace soak
