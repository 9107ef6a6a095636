#pragma once
// Bytes as hexadecimal text and back, for the RS485 bridge.
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::channels {

// Reads the text in pairs of digits (0-9, A-F, a-f), high four bits first.
// A last character without a partner is ignored, so "1" and "" give no
// bytes. False when a character of a pair is not a digit.
bool BytesFromHex(std::string_view text, std::vector<unsigned char>& bytes);

// Two lower-case digits per byte.
std::string HexFromBytes(const char* bytes, int count);

}  // namespace vistrel::channels
