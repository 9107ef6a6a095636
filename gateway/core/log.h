#pragma once
// vsgate's log: one line per event on standard error, "LEVEL component:
// text", or "LEVEL component [camera]: text" for a line about one camera,
// with the syslog priority in front when journald reads the stream (it then
// files the line at that priority and the prefix disappears). The component
// is the part or layer that writes ("camera", "http", "mqtt", ...; the
// libraries' own lines come as "stravo" and "vistrel"); the camera is a
// field of the line, never its component.
//
// Each component has a level: "--log-level mqtt=debug,info" (and the
// configuration's log_level, in the same words) logs mqtt's debug lines and
// everyone else's from info up.
//
// Secrets never reach these functions: callers pass names, not passwords.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::gateway {

enum class LogLevel { Debug, Info, Warning, Error };

std::optional<LogLevel> ParseLogLevel(std::string_view text);
const char* LogLevelName(LogLevel level);

// The level of each component: `fallback` for those not named.
struct LogLevels {
  LogLevel fallback = LogLevel::Info;
  std::vector<std::pair<std::string, LogLevel>> components;  // in the order given

  LogLevel For(std::string_view component) const;
  bool operator==(const LogLevels&) const = default;
};

// "info", "mqtt=debug", "mqtt=debug,rtsp=warning,error": a level alone is
// the fallback (info when none is given; the last one given holds), and
// COMPONENT=LEVEL sets one component's. Nothing for a malformed text, with
// the reason in `why` ("\"loud\" is no level: debug, info, warning or
// error").
std::optional<LogLevels> ParseLogLevels(std::string_view text, std::string* why = nullptr);
// Back to the words ParseLogLevels reads.
std::string LogLevelsText(const LogLevels& levels);

void SetLogLevels(const LogLevels& levels);
LogLevels CurrentLogLevels();
bool LogEnabled(std::string_view component, LogLevel level);

// Writes one line (newlines inside `text` become spaces) if `level` is on
// for `component`.
void Log(LogLevel level, std::string_view component, std::string_view text);
// The same about one camera.
void Log(LogLevel level, std::string_view component, std::string_view camera,
         std::string_view text);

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
inline void LogDebug(std::string_view component, std::string_view camera, std::string_view text) {
  Log(LogLevel::Debug, component, camera, text);
}
inline void LogInfo(std::string_view component, std::string_view camera, std::string_view text) {
  Log(LogLevel::Info, component, camera, text);
}
inline void LogWarning(std::string_view component, std::string_view camera, std::string_view text) {
  Log(LogLevel::Warning, component, camera, text);
}
inline void LogError(std::string_view component, std::string_view camera, std::string_view text) {
  Log(LogLevel::Error, component, camera, text);
}

}  // namespace kit::gateway
