// One exchange for any catalogue row: the mode switch, the command, and the
// reply phase of the row's reply kind.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "config/command_line_client.h"

namespace vistrel {
namespace {

using config::CommandRow;
using config::ReplyKind;

// The line's leading decimal number: blanks and one sign allowed, stops at
// the first non-digit, no digits give 0; the low 16 bits, signed.
std::int16_t LeadingNumber(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  // At most one sign is consumed: in "-+5" the plus then stops the digit loop and the result is 0.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  std::int64_t value = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    value = value * 10 + (line[i] - '0');
    // Resetting to one above INT32_MAX after each digit keeps the 64-bit value from overflowing on
    // a long line, and lets a negated one land exactly on INT32_MIN.
    if (value > INT32_MAX)
      value = std::int64_t{INT32_MAX} + 1;  // saturates like a 32-bit conversion
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  // "40000" comes out as 40000 - 65536 = -25536. A saturated positive number comes out as -1, a
  // saturated negative one as 0.
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF));
}

// The text value: the line without its ending, at most 128 characters.
std::string TextValue(const std::string& line, std::size_t trim) {
  // Guards the unsigned subtraction below, which would wrap for a line shorter than the trim. With
  // a trim of 3, "abc\r\r\n" gives "abc".
  if (line.size() < trim) return {};
  return line.substr(0, std::min(line.size() - trim, config::kMaxTextValue));
}

}  // namespace

bool CommandLineClient::RunCommand(const CommandRow& row, const char* commandText,
                                   ReplyValue* value) {
  PendingReports reports;
  bool result;
  {
    // The mutex is not recursive, so this block must end before the reports go out: a handler that
    // runs a command on the same thread would otherwise block on it.
    std::lock_guard<std::mutex> guard(exchange_lock_);
    result = RunLocked(row, commandText, value, reports);
  }
  for (short code : reports) ReportError(code);
  return result;
}

bool CommandLineClient::RunLocked(const CommandRow& row, const char* commandText, ReplyValue* value,
                                  PendingReports& reports) {
  // A copy, so credentials set by another thread during the exchange take effect only with the
  // next one.
  const CredentialSet credentials =
      row.credentials == config::Credentials::Rs485 ? Rs485Credentials() : DeviceCredentials();
  const int timeout = Timeout() < 0 ? 0 : Timeout();
  // A fixed wait replaces the time-out for the reply only; the mode line is still awaited with the
  // time-out.
  int replyWait = row.fixed_wait_ms > 0 ? row.fixed_wait_ms : timeout;
  if (row.fixed_wait_ms > 0 && timings_.fixed_wait_override_ms > 0)
    replyWait = timings_.fixed_wait_override_ms;

  bool result = false;
  // The steps run in this order and the first failure skips the rest, so an exchange that fails
  // here leaves one code.
  if (!BeginExchange(credentials.address, credentials.user, credentials.password) ||
      !SendCommandLine(config::kSwitchCommand.data())) {
    reports.push_back(kErrorCommandConnect);
  } else if (!WaitForModeLine(timeout)) {
    reports.push_back(kErrorCommandTimeout);
  } else if (!SendCommandLine(commandText)) {
    // SendCommandLine also refuses an empty or over-long text, which is then reported with this
    // same code.
    reports.push_back(kErrorCommandConnect);
  } else {
    // Lets ReplyPhase write its value without a null check when the caller wants none.
    ReplyValue scratch;
    result = ReplyPhase(row, replyWait, value != nullptr ? value : &scratch, reports);
  }
  // Runs on every path, a failed connect included, so the receive thread and the slot do not
  // outlive the exchange.
  EndExchange();
  return result;
}

bool CommandLineClient::WaitForModeLine(int timeoutMs) {
  // Banner, prompt and echo lines are skipped; each restarts the full wait.
  std::string line;
  // The match is exact, line ending included.
  while (NextLine(timeoutMs, line))
    if (line == config::kModeLine) return true;
  return false;
}

// False does not imply a report: a busy line or a silent range fails with the list left empty.
bool CommandLineClient::ReplyPhase(const CommandRow& row, int waitMs, ReplyValue* value,
                                   PendingReports& reports) {
  const std::string_view failureLine = config::failure_line_text(row.failure_line);
  const auto isFailureLine = [&](const std::string& line) {
    return !failureLine.empty() && line == failureLine;
  };
  std::string line;

  switch (row.kind) {
    case ReplyKind::Acknowledged:
      // Lines that match nothing are skipped, and each one restarts the wait.
      for (;;) {
        if (!NextLine(waitMs, line)) {
          if (row.timeout_is_success) return true;
          reports.push_back(kErrorCommandTimeout);
          return false;
        }
        if (line == config::kOkLine) return true;
        // Compared directly: the row's failure_line plays no part for this kind, only its
        // failure_code.
        if (line == config::kFailCrCrLf) {
          reports.push_back(row.failure_code);
          return false;
        }
        // Without the flag a busy line is skipped like any other and the wait goes on.
        if (row.busy_ends_silently && line == config::kBusyLine) return false;
      }

    case ReplyKind::Enumerated:
      for (;;) {
        if (!NextLine(waitMs, line)) {
          reports.push_back(kErrorCommandTimeout);
          return false;
        }
        // Tested before the table, so a reply row with the same text would never be reached.
        if (isFailureLine(line)) {
          reports.push_back(row.failure_code);
          return false;
        }
        // The first matching row decides; a line found in no row sends the outer loop on to the
        // next line.
        for (const auto& reply : row.replies) {
          if (line != reply.line) continue;
          if (reply.is_failure()) {
            for (short code : reply.failure_codes)
              if (code != 0) reports.push_back(code);
            return false;
          }
          value->number = reply.value;
          return true;
        }
      }

    case ReplyKind::Text:
      // Whatever arrives first is the answer; no line is skipped here.
      if (!NextLine(waitMs, line)) {
        reports.push_back(kErrorCommandTimeout);
        return false;
      }
      if (isFailureLine(line)) {
        reports.push_back(row.failure_code);
        return false;
      }
      value->text = TextValue(line, row.text_trim);
      return true;

    case ReplyKind::Number: {
      if (!NextLine(waitMs, line)) {
        reports.push_back(kErrorCommandTimeout);
        return false;
      }
      if (isFailureLine(line)) {
        reports.push_back(row.failure_code);
        return false;
      }
      // A line without digits counts as 0, which only a checked range that excludes 0 turns down.
      const std::int16_t number = LeadingNumber(line);
      if (row.range.checked && (number < row.range.min || number > row.range.max)) {
        if (row.range.report) reports.push_back(kErrorServerRespondFail);
        return false;
      }
      value->number = number;
      return true;
    }

    case ReplyKind::Silent:
      // The test is reversed: a line means failure, and success is known only once the whole wait
      // has passed.
      if (NextLine(waitMs, line)) {
        reports.push_back(kErrorServerRespondFail);
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace vistrel
