/*
 * Limits how often one kind of log line is written and makes client text printable in it. Write
 * decides under the mutex whether a line is due and takes the count of those left out, then builds
 * and logs the line after releasing it, so slow logging holds up no other caller.
 */
#include "core/throttled_log.h"

#include <cstdio>

namespace kit::gateway {

ThrottledLog::ThrottledLog(LogLevel level, std::string component, std::chrono::seconds interval)
    : level_(level), component_(std::move(component)), interval_(interval) {}

void ThrottledLog::Write(std::string_view text, Clock::time_point now) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(mutex_);
    // last_ starts at the clock's epoch, which may lie less than an interval back; written_ lets
    // the first line through regardless.
    if (written_ && now - last_ < interval_) {
      ++left_out_;
      return;
    }
    written_ = true;
    last_ = now;
    left_out = left_out_;
    left_out_ = 0;
  }
  std::string line(text);
  if (left_out > 0)
    line += " (and " + std::to_string(left_out) + " more like it in the last " +
            std::to_string(interval_.count()) + " s)";
  Log(level_, component_, line);
}

std::string QuotedForLog(std::string_view text) {
  constexpr size_t kLongest = 64;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character;
    // unsigned, UTF-8 passes unescaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kLongest) out += "...";
  return out + "\"";
}

}  // namespace kit::gateway
