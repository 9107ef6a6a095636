#pragma once
// Requests a browser sends on behalf of a page of another site. A browser
// lets any page it shows send a form or a simple fetch to this server, with
// the Basic credentials it has cached for it, but it always names the
// page's origin, and it always says in Host which name it sent the request
// to. Programs (curl, scripts, the tools) send no Origin and are not
// concerned.
#include <string>
#include <string_view>
#include <vector>

namespace kit::gateway {

// True for a request that changes something (any method but GET, HEAD and
// OPTIONS) whose Origin header is present and is not this server's own, as
// the request's Host header names it.
bool ForeignOriginChange(const std::string& method, const std::string& origin,
                         const std::string& host);

// The names this server answers to. A page whose own name was made to
// resolve to this server's address (DNS rebinding) is of the same origin as
// the server for the browser, so neither Origin nor credentials tell its
// requests apart; their Host header names the page's site, though.
//
// Admitted: the name or address the server listens on; "localhost" when it
// listens on a loopback address (and 127.0.0.1 and [::1] when it listens
// on "localhost"); any address and the machine's own name
// when it listens on all of them; the configured `allowed_hosts` (the names
// in front of a reverse proxy); and no Host at all (not a browser). The port
// is not compared: a page's name is what the rebinding changes.
class HostCheck {
 public:
  HostCheck(const std::string& listen_host, const std::vector<std::string>& allowed_hosts);

  bool Admits(const std::string& host_header) const;

 private:
  std::vector<std::string> names_;
  bool any_address_ = false;
};

// The name of a Host header ("Cams.Example:8080", "[::1]:80") in lower case
// without its port or a trailing dot; "" when it is not a host name.
std::string HostName(std::string_view host_header);

}  // namespace kit::gateway
