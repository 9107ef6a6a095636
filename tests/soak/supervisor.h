#pragma once
// Runs the soak in a child process and watches it from outside: a crash
// (a signal, or an exit without a report) is counted rather than lost, the
// library's trace lines on standard output are counted by kind, and the
// sanitizers' reports on standard error are counted and passed through.
#include <cstdint>
#include <functional>
#include <string>

namespace soak {

struct Watch {
  bool crashed = false;
  std::string how_it_ended;  // "exit 0", "signal 11", ...
  int exit_code = -1;
  uint64_t sanitizer_reports = 0;
  uint64_t stream_errors = 0;  // corrupt stream seen by the library (raises included)
  uint64_t stream_raises = 0;  // of those, a RuntimeError or ProgramBug raised by the stream parser
  uint64_t idle_disconnects = 0;  // "Auto disconnection for idle network traffic"
  uint64_t disconnections = 0;    // the library's disconnection handler ran
  uint64_t trace_lines = 0;
};

// Runs `body` in a child; its standard output (the library's trace) is
// counted and copied to `trace_copy`, its standard error is copied to ours
// and to `stderr_copy`.
Watch Supervise(const std::function<int()>& body, const std::string& stderr_copy,
                const std::string& trace_copy);

}  // namespace soak
