#pragma once
// vsgate's log: one line per event on standard error, "LEVEL component:
// text", with the syslog priority in front when journald reads the stream
// (it then files the line at that priority and the prefix disappears).
// Secrets never reach these functions: callers pass names, not passwords.
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway {

enum class LogLevel { Debug, Info, Warning, Error };

std::optional<LogLevel> ParseLogLevel(std::string_view text);
const char* LogLevelName(LogLevel level);

void SetLogLevel(LogLevel level);
LogLevel CurrentLogLevel();
bool LogEnabled(LogLevel level);

// Writes one line (newlines inside `text` become spaces) if `level` is on.
void Log(LogLevel level, std::string_view component, std::string_view text);

inline void LogDebug(std::string_view component, std::string_view text) {
  Log(LogLevel::Debug, component, text);
}
inline void LogInfo(std::string_view component, std::string_view text) {
  Log(LogLevel::Info, component, text);
}
inline void LogWarning(std::string_view component, std::string_view text) {
  Log(LogLevel::Warning, component, text);
}
inline void LogError(std::string_view component, std::string_view text) {
  Log(LogLevel::Error, component, text);
}

}  // namespace kit::gateway
