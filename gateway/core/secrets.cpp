/*
 * Makes tokens from the kernel's random bytes and compares secrets without stopping at the first
 * difference.
 */
#include "core/secrets.h"

#include <sys/random.h>

#include <algorithm>
#include <stdexcept>

namespace kit::gateway {

std::string RandomToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("no random bytes for a token");
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // High half first: 0xa3 becomes "a3", 64 characters in all.
  for (const unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

bool SameSecret(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  // Starting from the lengths keeps "a" and "a\0" unequal, although the padding zeros below would
  // match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace kit::gateway
