#pragma once
// Log lines about what any client can cause again and again (a failed
// login, a request to a foreign name): the first at once, then at most one
// per interval, which says how many like it were left out. A flood of
// requests cannot flood the log.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"

namespace kit::gateway {

class ThrottledLog {
 public:
  using Clock = std::chrono::steady_clock;

  ThrottledLog(LogLevel level, std::string component,
               std::chrono::seconds interval = std::chrono::seconds(10));

  void Write(std::string_view text, Clock::time_point now = Clock::now());

 private:
  const LogLevel level_;
  const std::string component_;
  const std::chrono::seconds interval_;
  std::mutex mutex_;
  bool written_ = false;
  Clock::time_point last_{};
  std::uint64_t left_out_ = 0;
};

// A text from a client (a user name, a host name) for a log line: quoted, at
// most 64 characters, control characters and quotes escaped.
std::string QuotedForLog(std::string_view text);

}  // namespace kit::gateway
