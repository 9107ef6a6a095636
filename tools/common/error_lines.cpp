/*
 * Thins out repeated errors: the first of a kind passes, later ones within the period are only
 * counted, and the next line let through reports that count.
 */
#include "common/error_lines.h"

namespace kit::tools {

std::string ErrorLines::Admit(int key, const std::string& text,
                              std::chrono::steady_clock::time_point now) {
  auto [it, first] = kinds_.try_emplace(key);
  Kind& kind = it->second;
  if (!first && now - kind.last < period_) {
    ++kind.held;
    return {};
  }
  std::string line = text;
  if (kind.held > 0) line += " (" + std::to_string(kind.held) + " more like it not shown)";
  // Only a line that is let through restarts the period, so a steady flood still shows one line
  // per period.
  kind.last = now;
  kind.held = 0;
  return line;
}

}  // namespace kit::tools
