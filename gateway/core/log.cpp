/*
 * Filters log lines by component and level and writes the accepted ones to standard error. The
 * levels in force live in g_levels under a mutex, with their minimum mirrored in an atomic, so
 * that most refused lines never take the lock. Log asks LogEnabled first, builds the whole line in
 * memory, and only then takes a second mutex for the write. ParseLogLevels builds a LogLevels
 * without putting it in force; SetLogLevels does that.
 */
#include "core/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace kit::gateway {
namespace {

struct LevelRow {
  LogLevel level;
  const char* name;
  char syslog_priority;  // <N> as sd-daemon(3) reads it
};
constexpr LevelRow kLevels[] = {
    {LogLevel::Debug, "debug", '7'},
    {LogLevel::Info, "info", '6'},
    {LogLevel::Warning, "warning", '4'},
    {LogLevel::Error, "error", '3'},
};

// The lowest level of any component, for the quick refusal of most lines;
// the levels themselves under their mutex.
std::atomic<int> g_lowest{static_cast<int>(LogLevel::Info)};
std::mutex g_levels_mutex;
LogLevels g_levels;
std::mutex g_write_mutex;

// A value outside the table gets the info row, so the returned reference is valid for any input.
const LevelRow& RowOf(LogLevel level) {
  for (const auto& row : kLevels)
    if (row.level == level) return row;
  return kLevels[1];
}

// journald sets JOURNAL_STREAM for a service whose standard error it reads;
// a terminal gets a time stamp instead.
bool ToJournal() {
  // Read once, at the first line logged; later changes to the environment have no effect.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  return journal;
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  for (const auto& row : kLevels)
    if (text == row.name) return row.level;
  // Accepted on input only: LogLevelName writes this level as "warning".
  if (text == "warn") return LogLevel::Warning;
  return std::nullopt;
}

const char* LogLevelName(LogLevel level) { return RowOf(level).name; }

LogLevel LogLevels::For(std::string_view component) const {
  for (const auto& [name, level] : components)
    if (name == component) return level;
  return fallback;
}

std::optional<LogLevels> ParseLogLevels(std::string_view text, std::string* why) {
  auto refuse = [why](std::string reason) -> std::optional<LogLevels> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  LogLevels levels;
  std::size_t at = 0;
  // The <= lets an empty last item through the loop, so "" and "info," are refused as naming no
  // level instead of passing silently. After the last item, at becomes size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(at, comma - at);
    at = comma + 1;
    const std::size_t equals = item.find('=');
    const std::string_view word = equals == std::string_view::npos ? item : item.substr(equals + 1);
    const auto level = ParseLogLevel(word);
    if (!level)
      return refuse("\"" + std::string(word) + "\" is no level: debug, info, warning or error");
    if (equals == std::string_view::npos) {
      levels.fallback = *level;
      continue;
    }
    const std::string_view component = item.substr(0, equals);
    if (component.empty()) return refuse("\"" + std::string(item) + "\" names no component");
    bool known = false;
    // A repeated component keeps its first place and takes the last level: "mqtt=debug,mqtt=error"
    // leaves one entry, at error.
    for (auto& [name, given] : levels.components)
      if (name == component) given = *level, known = true;
    if (!known) levels.components.emplace_back(component, *level);
  }
  return levels;
}

std::string LogLevelsText(const LogLevels& levels) {
  std::string text;
  for (const auto& [name, level] : levels.components)
    text += name + "=" + LogLevelName(level) + ",";
  // The fallback goes last and is written even when it is info, so the text is never empty, which
  // ParseLogLevels would refuse.
  return text + LogLevelName(levels.fallback);
}

void SetLogLevels(const LogLevels& levels) {
  // The enum runs from Debug = 0 up to Error = 3, so the minimum is the most talkative level:
  // "mqtt=debug,info" gives 0.
  int lowest = static_cast<int>(levels.fallback);
  for (const auto& [name, level] : levels.components)
    lowest = std::min(lowest, static_cast<int>(level));
  // Both are stored under one lock, so two concurrent calls cannot leave one call's levels beside
  // the other's minimum.
  std::lock_guard lock(g_levels_mutex);
  g_levels = levels;
  g_lowest.store(lowest);
}

LogLevels CurrentLogLevels() {
  std::lock_guard lock(g_levels_mutex);
  return g_levels;
}

bool LogEnabled(std::string_view component, LogLevel level) {
  // Passing here decides nothing yet. With "mqtt=debug,info" a debug line of "http" gets through,
  // then fails below against the fallback.
  if (static_cast<int>(level) < g_lowest.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(g_levels_mutex);
  return static_cast<int>(level) >= static_cast<int>(g_levels.For(component));
}

void Log(LogLevel level, std::string_view component, std::string_view text) {
  Log(level, component, {}, text);
}

void Log(LogLevel level, std::string_view component, std::string_view camera,
         std::string_view text) {
  if (!LogEnabled(component, level)) return;
  const LevelRow& row = RowOf(level);
  std::string line;
  line.reserve(text.size() + component.size() + camera.size() + 40);
  if (ToJournal()) {
    line += '<';
    line += row.syslog_priority;
    line += '>';
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    line.append(stamp, n);
    char ms[24];
    snprintf(ms, sizeof ms, ".%03ld ", now.tv_nsec / 1000000);
    line += ms;
  }
  line += row.name;
  line += ' ';
  line += component;
  if (!camera.empty()) {
    line += " [";
    line += camera;
    line += ']';
  }
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // One write per line, so lines of different threads never mix.
  std::lock_guard lock(g_write_mutex);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed write drops the rest of the line without a report, as the log has nowhere else to
    // write; otherwise the loop continues after a partial write.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kit::gateway
