#pragma once
// One command of the server's command line as data: what is sent, which
// reply ends the exchange and what the reply means. The catalogue is a table
// of these rows; CommandLineClient::RunCommand executes any of them, so no
// command has code of its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error_codes.h"
#include "vistrel_com.h"

namespace vistrel::config {

// What the reply phase waits for.
enum class ReplyKind : std::uint8_t {
  Acknowledged,  // A: "OK\r\r\n" or "FAIL\r\r\n"; other lines are skipped
  Enumerated,    // E: a line of the row's reply table; other lines are skipped
  Text,          // T: the first line, as text
  Number,        // N: the first line, as a 16-bit number
  Silent,        // S: no line at all within the wait
};

// The line a query takes as the server's refusal.
enum class FailureLine : std::uint8_t { None, CrCrLf, CrLf };

inline constexpr std::string_view kModeLine = "SIMPLE MODE\r\n";
inline constexpr std::string_view kOkLine = "OK\r\r\n";
inline constexpr std::string_view kFailCrCrLf = "FAIL\r\r\n";
inline constexpr std::string_view kFailCrLf = "FAIL\r\n";
inline constexpr std::string_view kBusyLine = "BUSY\r\r\n";
// Sent after the login line: it turns the server's prompt into the mode line.
inline constexpr std::string_view kSwitchCommand = "telnetswitch";

// The first line of every connection to the server, command line and
// channels alike; nothing answers it.
inline std::string login_line(std::string_view user, std::string_view password) {
  std::string line;
  line.reserve(user.size() + password.size() + 3);
  line.append(user).append(":").append(password).append("\r\n");
  return line;
}

constexpr std::string_view failure_line_text(FailureLine line) {
  return line == FailureLine::CrCrLf ? kFailCrCrLf
         : line == FailureLine::CrLf ? kFailCrLf
                                     : std::string_view{};
}

// One row of an enumerated query's reply table.
struct ReplyRow {
  std::string_view line;  // the whole line, line ending included
  std::int16_t value;
  // A failure row ends the query with false after reporting these codes in
  // order (0 = none).
  std::int16_t failure_codes[2] = {0, 0};

  constexpr bool is_failure() const { return failure_codes[0] != 0; }
};

// A closed range of values; empty when max < min.
struct ValueRange {
  std::int16_t min = 0;
  std::int16_t max = -1;

  constexpr bool empty() const { return max < min; }
  constexpr bool holds(int value) const { return value >= min && value <= max; }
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
constexpr NumberRange reported_range(ValueRange r) { return reported_range(r.min, r.max); }
constexpr NumberRange silent_range(ValueRange r) { return silent_range(r.min, r.max); }

// Which credential set of the client an exchange logs in with.
enum class Credentials : std::uint8_t { Device, Rs485 };

struct CommandRow {
  // Without a command table: the command text, or a format whose %d and %s
  // take the call's arguments in order. With a command table: empty (the
  // selected table row is the whole command) or a format whose first %s is
  // the selected table row. The runner itself is given the composed text.
  std::string_view format = {};
  std::span<const std::string_view> table = {};  // fixed command table, by row index
  ReplyKind kind = ReplyKind::Acknowledged;
  std::span<const ReplyRow> replies = {};        // the reply table of an enumerated query
  FailureLine failure_line = FailureLine::None;  // queries (E, T, N) only
  // Reported for the failure line of a query and for "FAIL\r\r\n" after an
  // acknowledged command.
  std::int16_t failure_code = kErrorServerRespondFail;
  NumberRange range = kNoRange;
  std::uint8_t text_trim = 3;       // characters cut off a text reply
  std::int32_t fixed_wait_ms = 0;   // reply wait instead of the time-out (0 = time-out)
  bool timeout_is_success = false;  // a missing reply counts as success
  bool busy_ends_silently = false;  // "BUSY\r\r\n": false without a report
  Credentials credentials = Credentials::Device;

  // What the member that sends the row accepts, and what it answers when it
  // refuses a call before anything is sent (each refusal reports
  // `refusal_code`): the value of a setting or the index of an indexed
  // member must lie in `accepts` (a fixed table's rows when left empty),
  // else `refused`; a query's missing out-pointer gives `null_result`; a
  // text argument holds at most `text_limit` characters, else E_FAIL.
  ValueRange accepts = {};
  HRESULT refused = E_FAIL;
  HRESULT null_result = E_POINTER;
  std::int16_t refusal_code = kErrorInvalidParameter;
  std::uint16_t text_limit = 128;

  constexpr bool has_table() const { return !table.empty(); }
  constexpr ValueRange accepted() const {
    if (!accepts.empty() || !has_table()) return accepts;
    return {0, static_cast<std::int16_t>(table.size() - 1)};
  }

  // Copies with the member's rule set.
  constexpr CommandRow accepting(ValueRange range, HRESULT refusal = E_FAIL) const {
    CommandRow row = *this;
    row.accepts = range;
    row.refused = refusal;
    return row;
  }
  constexpr CommandRow refusing(HRESULT refusal) const {
    CommandRow row = *this;
    row.refused = refusal;
    return row;
  }
  constexpr CommandRow null_gives(HRESULT result) const {
    CommandRow row = *this;
    row.null_result = result;
    return row;
  }
  constexpr CommandRow limited_to(std::uint16_t characters) const {
    CommandRow row = *this;
    row.text_limit = characters;
    return row;
  }
};

// Longest command text the client sends (the line ending comes on top).
inline constexpr std::size_t kMaxCommandText = 2046;
// Longest text value a text query stores.
inline constexpr std::size_t kMaxTextValue = 128;

}  // namespace vistrel::config
