/*
 * Converts between a segment's start time and its relative path, and decides which camera names
 * may form a folder. ParseSegmentPath takes the path apart with Number and accepts it only if the
 * local time it names really exists.
 */
#include "recording/segment_name.h"

#include <cstdio>
#include <ctime>

namespace kit::gateway::recording {

std::string SegmentPath(std::string_view camera, WallTime start) {
  const std::time_t seconds = WallClock::to_time_t(start);
  // localtime_r fills a buffer of the caller's, so several threads can build paths at the same
  // time.
  std::tm local{};
  localtime_r(&seconds, &local);
  char tail[64];
  std::snprintf(tail, sizeof tail, "/%04d-%02d-%02d/%02d-%02d-%02d.avi", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(camera) + tail;
}

bool IsStorableCameraName(std::string_view camera) {
  // Slashes are not in the allowed set, so a name stays one path element; the two dot names would
  // pass the character check and are refused here.
  if (camera.empty() || camera.size() > 64 || camera == "." || camera == "..") return false;
  for (const char c : camera) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Reads exactly `digits` decimal digits at `at`, then expects `sep` (0: end).
bool Number(std::string_view text, std::size_t& at, int digits, char sep, int& out) {
  out = 0;
  for (int i = 0; i < digits; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    out = out * 10 + (text[at] - '0');
  }
  // The last field must end the text, so trailing characters make it fail.
  if (sep == 0) return at == text.size();
  if (at >= text.size() || text[at] != sep) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<ParsedSegmentPath> ParseSegmentPath(std::string_view relative) {
  const std::size_t first = relative.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view camera = relative.substr(0, first);
  if (!IsStorableCameraName(camera)) return std::nullopt;
  std::string_view rest = relative.substr(first + 1);
  constexpr std::string_view kSuffix = ".avi";
  // Date, slash and time take 19 characters, 23 with the suffix.
  if (rest.size() != 10 + 1 + 8 + kSuffix.size() ||
      rest.substr(rest.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  rest.remove_suffix(kSuffix.size());
  std::tm local{};
  std::size_t at = 0;
  if (!Number(rest, at, 4, '-', local.tm_year) || !Number(rest, at, 2, '-', local.tm_mon) ||
      !Number(rest, at, 2, '/', local.tm_mday) || !Number(rest, at, 2, '-', local.tm_hour) ||
      !Number(rest, at, 2, '-', local.tm_min) || !Number(rest, at, 2, 0, local.tm_sec)) {
    return std::nullopt;
  }
  const std::tm asked = local;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 lets mktime work out whether daylight saving time applied at that moment.
  local.tm_isdst = -1;
  // mktime rewrites its argument, so it gets a copy to compare with the values asked for. Seconds
  // need no check of their own: 14-05-75 becomes 14:06:15 and fails on the minute.
  std::tm check = local;
  const std::time_t seconds = std::mktime(&check);
  // mktime normalises 31 February into March: such a name is not ours.
  if (seconds == -1 || check.tm_mday != asked.tm_mday || check.tm_mon != local.tm_mon ||
      check.tm_hour != asked.tm_hour || check.tm_min != asked.tm_min) {
    return std::nullopt;
  }
  return ParsedSegmentPath{std::string(camera), WallClock::from_time_t(seconds)};
}

}  // namespace kit::gateway::recording
