/*
 * Filters messages by one process-wide level and writes the rest to standard error. Log builds the
 * complete line without a lock and holds the mutex only for the output. The level is atomic, so it
 * may be changed while other threads are logging.
 */
#include "core/log.h"

#include <unistd.h>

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
// One table serves parsing, naming and the priority digit, so a new level needs a row here. RowOf
// relies on info standing at index 1.
constexpr LevelRow kLevels[] = {
    {LogLevel::Debug, "debug", '7'},
    {LogLevel::Info, "info", '6'},
    {LogLevel::Warning, "warning", '4'},
    {LogLevel::Error, "error", '3'},
};

std::atomic<LogLevel> g_level{LogLevel::Info};
std::mutex g_write_mutex;

const LevelRow& RowOf(LogLevel level) {
  for (const auto& row : kLevels)
    if (row.level == level) return row;
  return kLevels[1];
}

// journald sets JOURNAL_STREAM for a service whose standard error it reads;
// a terminal gets a time stamp instead.
bool ToJournal() {
  // The environment is looked up once, at the first line logged; a later change has no effect.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  return journal;
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  for (const auto& row : kLevels)
    if (text == row.name) return row.level;
  if (text == "warn") return LogLevel::Warning;
  return std::nullopt;
}

const char* LogLevelName(LogLevel level) { return RowOf(level).name; }

void SetLogLevel(LogLevel level) { g_level.store(level); }
LogLevel CurrentLogLevel() { return g_level.load(); }
bool LogEnabled(LogLevel level) {
  // The comparison relies on LogLevel being declared from least to most severe.
  return static_cast<int>(level) >= static_cast<int>(g_level.load());
}

void Log(LogLevel level, std::string_view component, std::string_view text) {
  if (!LogEnabled(level)) return;
  const LevelRow& row = RowOf(level);
  std::string line;
  line.reserve(text.size() + component.size() + 40);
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
    // Nanoseconds are cut to three padded digits: 45000000 becomes ".045".
    snprintf(ms, sizeof ms, ".%03ld ", now.tv_nsec / 1000000);
    line += ms;
  }
  line += row.name;
  line += ' ';
  line += component;
  line += ": ";
  // Line breaks inside the text would make one event look like several.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // One write per line, so lines of different threads never mix.
  std::lock_guard lock(g_write_mutex);
  const char* p = line.data();
  size_t left = line.size();
  // write() may take only part of the line, so the loop goes on from where it stopped, and gives
  // up on an error.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kit::gateway
