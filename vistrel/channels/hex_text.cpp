/*
 * Converts between bytes and hexadecimal text for the bridge, with no state kept between calls.
 */
#include "channels/hex_text.h"

namespace vistrel::channels {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool BytesFromHex(std::string_view text, std::vector<unsigned char>& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    // The pairs before the bad one stay in the output: "12G4" gives false with 0x12 in bytes, so
    // callers must look at the result first.
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

std::string HexFromBytes(const char* bytes, int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(static_cast<std::size_t>(count > 0 ? count : 0) * 2);
  for (int i = 0; i < count; ++i) {
    // Where char is signed, 0xF0 would shift to a negative index without this cast; with it the
    // digits are 15 and 0.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace vistrel::channels
