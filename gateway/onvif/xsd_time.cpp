#include "onvif/xsd_time.h"

#include <cctype>
#include <cstdlib>

#include "onvif/credentials.h"

namespace kit::gateway::onvif {

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') return std::nullopt;  // no negative durations here
  if (i >= text.size() || text[i] != 'P') return std::nullopt;
  ++i;
  bool in_time = false;
  bool any = false;
  double total_ms = 0;
  while (i < text.size()) {
    if (text[i] == 'T') {
      if (in_time) return std::nullopt;
      in_time = true;
      ++i;
      continue;
    }
    const char* start = text.c_str() + i;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start || *end == '\0' || value < 0 || value > 1e9) return std::nullopt;
    i += static_cast<size_t>(end - start);
    const char unit = text[i++];
    double unit_ms = 0;
    if (!in_time && unit == 'Y')
      unit_ms = 365.0 * 86400e3;
    else if (!in_time && unit == 'M')
      unit_ms = 30.0 * 86400e3;
    else if (!in_time && unit == 'D')
      unit_ms = 86400e3;
    else if (in_time && unit == 'H')
      unit_ms = 3600e3;
    else if (in_time && unit == 'M')
      unit_ms = 60e3;
    else if (in_time && unit == 'S')
      unit_ms = 1e3;
    else
      return std::nullopt;
    total_ms += value * unit_ms;
    any = true;
  }
  if (!any || total_ms > 1e12) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(total_ms));
}

std::string DurationText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return "PT" + std::to_string(ms / 1000) + "S";
  char text[48];
  std::snprintf(text, sizeof text, "PT%lld.%03lldS", ms / 1000, ms % 1000);
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseTerminationTime(
    const std::string& text, std::chrono::system_clock::time_point now) {
  if (const auto d = ParseDuration(text)) return now + *d;
  return ParseIsoTime(text);
}

}  // namespace kit::gateway::onvif
