/*
 * Screens command payloads and tidies RS485 text for the bridge, as functions that keep no state
 * between calls. The two checks report a refusal as text, which the bridge forwards in its error
 * message.
 */
#include "mqtt/command_payloads.h"

#include <cctype>

namespace kit::gateway::mqtt {
namespace {

constexpr size_t kMaxPtzRequest = 128;
constexpr size_t kMaxRs485Bytes = 128;

}  // namespace

std::optional<std::string> PtzRequestFault(std::string_view request) {
  if (request.empty()) return "empty PTZ request";
  if (request.size() > kMaxPtzRequest) return "PTZ request longer than 128 characters";
  // Bytes from 0x7f up are refused as well, so UTF-8 text outside ASCII does not pass.
  for (unsigned char c : request)
    if (c <= ' ' || c >= 0x7f) return "PTZ request with a space or control character";
  return std::nullopt;
}

std::optional<std::string> NormalizeRs485Hex(std::string_view text, std::string& fault) {
  std::string hex;
  size_t digits_in_byte = 0;
  for (unsigned char c : text) {
    if (c == ' ') {
      // Leaving the loop with one digit pending makes the check after it refuse the text: "0 1A"
      // stops after "0".
      if (digits_in_byte == 1) break;  // a space inside a byte
      continue;
    }
    if (!std::isxdigit(c)) {
      fault = "RS485 data must be hexadecimal";
      return std::nullopt;
    }
    hex += static_cast<char>(std::tolower(c));
    digits_in_byte = (digits_in_byte + 1) % 2;
  }
  if (digits_in_byte != 0 || hex.empty()) {
    fault = "RS485 data must be whole bytes of two hex digits";
    return std::nullopt;
  }
  if (hex.size() / 2 > kMaxRs485Bytes) {
    fault = "RS485 data longer than 128 bytes";
    return std::nullopt;
  }
  return hex;
}

std::string TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace kit::gateway::mqtt
