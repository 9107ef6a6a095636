#pragma once
// The libraries' trace lines delivered to a host's function instead of being
// written to standard output or standard error: Stravo's (connects, logins,
// the stream, its receive threads) and the control's drop trace. While an
// object of this class lives it receives them all; the libraries keep one
// trace each, so a process has one such object at a time (a program's own,
// made before its first connect).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "stravo.h"

namespace kit::host {

struct TraceLine {
  std::string_view library;  // "stravo" or "vistrel"
  std::string_view topic;    // "connection", "login", "stream", "thread", "fault", "drop"
  std::string_view text;     // without its line end; valid during the call
};

class LibraryTrace {
 public:
  // Called from whichever thread traces, one line at a time per library;
  // it must return quickly and must not call the libraries. Null drops the
  // lines.
  using Sink = std::function<void(const TraceLine& line)>;

  explicit LibraryTrace(Sink sink);
  // The libraries write their lines as they did before (STRAVO_TRACE,
  // VISTREL_TRACE_DROPS).
  ~LibraryTrace();
  LibraryTrace(const LibraryTrace&) = delete;
  LibraryTrace& operator=(const LibraryTrace&) = delete;

  // Logins the stream library has seen answered so far: a connect that
  // counts one more has its login behind it.
  std::uint64_t logins_answered() const { return logins_.load(); }

 private:
  static void FromStravo(void* context, OXC_TraceTopic topic, const char* line);
  static void FromVistrel(void* context, const char* line);

  Sink sink_;
  std::atomic<std::uint64_t> logins_{0};
};

}  // namespace kit::host
