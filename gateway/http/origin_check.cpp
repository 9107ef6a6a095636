#include "http/origin_check.h"

#include <algorithm>
#include <cctype>

namespace kit::gateway {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool ForeignOriginChange(const std::string& method, const std::string& origin,
                         const std::string& host) {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS") return false;
  if (origin.empty()) return false;
  // "null" (a sandboxed page, a file) and anything without a scheme are
  // never this server.
  const std::string::size_type scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || host.empty()) return true;
  return Lower(origin.substr(scheme_end + 3)) != Lower(host);
}

}  // namespace kit::gateway
