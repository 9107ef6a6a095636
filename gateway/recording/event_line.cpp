/*
 * Splits an event-channel line into a lower-case kind and an optional number, for instance "MOTION
 * 3" into "motion" and 3.
 */
#include "recording/event_line.h"

#include <cctype>

namespace kit::gateway::recording {

EventLine ClassifyEventLine(const std::string& line) {
  EventLine out;
  out.text = line;
  while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r'))
    out.text.pop_back();
  const std::string& t = out.text;
  auto is = [&](std::size_t i, int (*test)(int)) {
    return i < t.size() && test(static_cast<unsigned char>(t[i]));
  };
  std::size_t at = 0;
  while (at < t.size() && !is(at, std::isalpha)) ++at;
  while (is(at, std::isalnum) || (at < t.size() && t[at] == '_'))
    out.kind += static_cast<char>(std::tolower(static_cast<unsigned char>(t[at++])));
  while (at < t.size() && !is(at, std::isdigit)) ++at;
  if (at < t.size()) {
    out.number = 0;
    // Six digits at most keep the number within an int: "1234567" gives 123456.
    for (int digits = 0; is(at, std::isdigit) && digits < 6; ++at, ++digits)
      out.number = out.number * 10 + (t[at] - '0');
  }
  // A line without letters, such as "42", ends here with number -1, since the search for letters
  // ran past its digits.
  if (out.kind.empty()) out.kind = "event";
  return out;
}

}  // namespace kit::gateway::recording
