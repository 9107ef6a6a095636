/*
 * Converts a MAC address between six bytes and dash-separated hexadecimal text, keeping no state.
 */
#include "network/mac_address.h"

#include <cstdio>

namespace stravo {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

MacAddress ParseMAC(const char* text) {
  MacAddress mac{};
  if (text == nullptr) return mac;
  const char* next = text;
  for (size_t field = 0; field < mac.size(); ++field) {
    if (field > 0) {
      // A field takes two digits at most, so a third one stands where '-' must be and ends the
      // reading: "123-45" gives 12 and five zero bytes. Fields already read are kept.
      if (*next != '-') break;
      ++next;
    }
    int value = 0;
    int digits = 0;
    for (int digit; digits < 2 && (digit = HexDigit(*next)) >= 0; ++digits, ++next)
      value = value * 16 + digit;
    if (digits == 0) break;
    mac[field] = static_cast<uint8_t>(value & 0xFF);
  }
  return mac;
}

void FormatMAC(const MacAddress& mac, char* text, int text_size) {
  if (text == nullptr || text_size <= 0) return;
  std::snprintf(text, static_cast<size_t>(text_size), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace stravo
