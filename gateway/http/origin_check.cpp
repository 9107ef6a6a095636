/*
 * Compares the Origin and Host headers of a request with the names this server goes by. HostName
 * brings a name into one form, lower case without port or trailing dot, and HostCheck puts both
 * its own list and each incoming header through it, so that a plain string comparison is enough.
 * An empty result means the text is not a usable name and is refused.
 */
#include "http/origin_check.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace kit::gateway {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An IPv6 address counts only in brackets, as a Host header writes it.
bool IsAddress(const std::string& name) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, name.c_str(), bytes) == 1) return true;
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), bytes) == 1;
}

bool IsLoopback(const std::string& name) {
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return name == "[::1]";
}

// A listen host as a Host header would name it.
std::string ListenName(const std::string& host) {
  // A bare "::1" becomes "[::1]"; HostName would refuse it for its second colon.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + Lower(host) + "]";
  return HostName(host);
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

std::string HostName(std::string_view host_header) {
  std::string name;
  if (!host_header.empty() && host_header.front() == '[') {
    const size_t close = host_header.find(']');
    if (close == std::string_view::npos) return "";
    name = host_header.substr(0, close + 1);
    host_header.remove_prefix(close + 1);
    if (!host_header.empty() && host_header.front() != ':') return "";
  } else {
    const size_t colon = host_header.find(':');
    name = host_header.substr(0, colon);
    // A second colon means an IPv6 address without brackets, where name and port cannot be told
    // apart.
    if (colon != std::string_view::npos &&
        host_header.find(':', colon + 1) != std::string_view::npos)
      return "";
    host_header.remove_prefix(colon == std::string_view::npos ? host_header.size() : colon);
  }
  // What follows the name is a port, or nothing.
  if (!host_header.empty()) {
    // Drops the colon; "cams:" with nothing after it is refused, as is a port of more than five
    // digits.
    host_header.remove_prefix(1);
    if (host_header.empty() || host_header.size() > 5 ||
        !std::all_of(host_header.begin(), host_header.end(),
                     [](unsigned char c) { return std::isdigit(c); }))
      return "";
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.front() == '.') return "";
  // Quotes, spaces and control characters are kept out, so the result can be put into a message.
  // Brackets and colons are let through for IPv6.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '[' && c != ']' && c != ':')
      return "";
  return Lower(name);
}

HostCheck::HostCheck(const std::string& listen_host,
                     const std::vector<std::string>& allowed_hosts) {
  const std::string listen = ListenName(listen_host);
  any_address_ = listen.empty() || listen == "0.0.0.0" || listen == "[::]";
  if (!any_address_) names_.push_back(listen);
  if (any_address_ || IsLoopback(listen)) names_.push_back("localhost");
  // The name of the loopback addresses stands for them.
  if (listen == "localhost") names_.insert(names_.end(), {"127.0.0.1", "[::1]"});
  if (any_address_) {
    char own[256] = {};
    // The last byte stays zero, so the name is terminated even if it was cut.
    if (gethostname(own, sizeof own - 1) == 0 && !HostName(own).empty())
      names_.push_back(HostName(own));
  }
  // An entry that is not a host name is stored as "" and matches nothing, since Admits refuses an
  // empty name before it searches.
  for (const auto& allowed : allowed_hosts) names_.push_back(HostName(allowed));
}

bool HostCheck::Admits(const std::string& host_header) const {
  if (host_header.empty()) return true;
  const std::string name = HostName(host_header);
  if (name.empty()) return false;
  // Rebinding needs a name to resolve, so an address typed as such is accepted without being
  // listed.
  if (any_address_ && IsAddress(name)) return true;
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace kit::gateway
