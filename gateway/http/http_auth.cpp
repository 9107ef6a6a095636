/*
 * Admits a request when the configuration requires no authorization, or when the header carries a
 * configured token or, Base64-decoded, a configured user and password.
 */
#include "http/http_auth.h"

#include <cstdint>

namespace kit::gateway {

std::string Base64Decode(const std::string& text, bool& ok) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  ok = false;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = value(text[i]);
    if (v < 0) return {};
    // Old bits shift out at the top harmlessly, as only the newest are read: "TWE=" gives 'M'
    // after 12 bits, 'a' after 18, and the 2 left over are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Once padding starts only '=' may follow; missing padding passes too.
  for (; i < text.size(); ++i)
    if (text[i] != '=') return {};
  ok = true;
  return out;
}

bool AuthorizationAdmits(const std::string& header, const HttpConfig& config) {
  if (!config.auth_required()) return true;
  const size_t space = header.find(' ');
  const size_t start = header.find_first_not_of(' ', space);
  if (space == std::string::npos || start == std::string::npos) return false;
  const std::string scheme = header.substr(0, space);
  const std::string credentials = header.substr(start);
  bool admitted = false;
  if (scheme == "Bearer") {
    // No early exit on a match, so the time taken does not tell which token matched.
    for (const auto& token : config.tokens) admitted |= SameSecret(credentials, token);
  } else if (scheme == "Basic") {
    bool ok = false;
    const std::string pair = Base64Decode(credentials, ok);
    // The first colon splits, so a password may contain colons.
    const size_t colon = pair.find(':');
    if (!ok || colon == std::string::npos) return false;
    const std::string user = pair.substr(0, colon);
    const std::string password = pair.substr(colon + 1);
    for (const auto& c : config.users)
      admitted |= (c.user == user) & SameSecret(password, c.password);
  }
  return admitted;
}

}  // namespace kit::gateway
