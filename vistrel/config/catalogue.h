#pragma once
// Every command of the server's command line as one data row: what is sent,
// which reply ends the exchange and what the reply means. The exchange runner
// executes a row; no command has code of its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "control/error_codes.h"

namespace vistrel::config {

// What the reply phase waits for.
enum class ReplyKind : std::uint8_t {
  Acknowledged,  // "OK" or "FAIL"
  Enumerated,    // a line of the row's reply table
  Text,          // the first line, as text
  Number,        // the first line, as a 16-bit number
  Silent,        // no line at all
};

// The line a query takes as the server's refusal.
enum class FailureLine : std::uint8_t { None, CrCrLf, CrLf };

inline constexpr std::string_view kFailCrCrLf = "FAIL\r\r\n";
inline constexpr std::string_view kFailCrLf = "FAIL\r\n";
inline constexpr std::string_view kOkLine = "OK\r\r\n";
inline constexpr std::string_view kBusyLine = "BUSY\r\r\n";

struct ReplyRow {
  std::string_view line;  // the whole line, line ending included
  std::int16_t value;
  // A failure row ends the query with false after reporting these codes in
  // order (0 = none).
  std::int16_t failure_codes[2] = {0, 0};

  constexpr bool is_failure() const { return failure_codes[0] != 0; }
};

// Accepted range of a number reply; outside it the query fails, with or
// without a report.
struct NumberRange {
  bool checked = false;
  std::int16_t min = 0;
  std::int16_t max = 0;
  bool report = false;  // report kErrorServerRespondFail on a value outside the range
};

inline constexpr NumberRange kNoRange{};
constexpr NumberRange reported_range(std::int16_t min, std::int16_t max) {
  return {true, min, max, true};
}
constexpr NumberRange silent_range(std::int16_t min, std::int16_t max) {
  return {true, min, max, false};
}

// Which credential set of the client an exchange logs in with.
enum class Credentials : std::uint8_t { Device, Rs485 };

struct CommandRow {
  // Without a command table: the command text, or a format whose %d and %s
  // take the call's arguments in order. With a command table: empty (the
  // selected table row is the whole command) or a format whose first %s is
  // the selected table row.
  std::string_view format = {};
  std::span<const std::string_view> table = {};  // fixed command table, by row index
  ReplyKind kind = ReplyKind::Acknowledged;
  std::span<const ReplyRow> replies = {};  // the reply table of an enumerated query
  FailureLine failure_line = FailureLine::None;
  std::int16_t failure_code = kErrorServerRespondFail;  // code for the failure line
  NumberRange range = kNoRange;
  std::uint8_t text_trim = 3;          // characters cut off a text reply
  std::int32_t fixed_wait_ms = 0;      // reply wait instead of the time-out (0 = time-out)
  bool timeout_is_success = false;     // a missing reply counts as success
  bool busy_ends_silently = false;     // "BUSY\r\r\n": false without a report
  Credentials credentials = Credentials::Device;

  constexpr bool has_table() const { return !table.empty(); }
};

// One argument of a command format.
struct CommandArg {
  enum class Kind : std::uint8_t { Number, Text } kind;
  std::int32_t number = 0;
  const char* text = nullptr;  // null is sent as an empty text

  static constexpr CommandArg of(std::int32_t n) { return {Kind::Number, n, nullptr}; }
  static constexpr CommandArg of(const char* t) { return {Kind::Text, 0, t}; }
};

// Longest command text the client sends (the line ending comes on top).
inline constexpr std::size_t kMaxCommandText = 2046;

// Fills the row's text: table row `row` (when the row has a table) and the
// arguments. Fails for a row index outside the table, for arguments that do
// not match the format, and for a text longer than kMaxCommandText; `out`
// then holds an empty text. `out` needs kMaxCommandText + 1 bytes.
bool compose_command(const CommandRow& command, int row, std::span<const CommandArg> args,
                     char* out, std::size_t out_size);

}  // namespace vistrel::config
