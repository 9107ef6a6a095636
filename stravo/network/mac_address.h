#pragma once
// The server's MAC address as six bytes in transmission order, and its text
// form "XX-XX-XX-XX-XX-XX" (upper-case hexadecimal).
#include <array>
#include <cstdint>

namespace stravo {

using MacAddress = std::array<uint8_t, 6>;

// Length of the text form without its terminating zero.
inline constexpr int kMacTextLength = 17;

// Reads six hexadecimal fields of at most two digits separated by '-'. The
// first field that does not parse ends the reading; it and the fields after
// it give 0.
MacAddress ParseMAC(const char* text);

// Writes the text form and its terminating zero; text_size must be at least
// 18 for the whole address, shorter buffers get a cut, terminated text.
void FormatMAC(const MacAddress& mac, char* text, int text_size);

}  // namespace stravo
