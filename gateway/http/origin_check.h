#pragma once
// Changes asked for by a page of another site. A browser lets any page it
// shows send a form or a simple fetch to this server, with the Basic
// credentials it has cached for it, but it always names the page's origin.
// Programs (curl, scripts, the tools) send no Origin and are not concerned.
#include <string>

namespace kit::gateway {

// True for a request that changes something (any method but GET, HEAD and
// OPTIONS) whose Origin header is present and is not this server's own, as
// the request's Host header names it.
bool ForeignOriginChange(const std::string& method, const std::string& origin,
                         const std::string& host);

}  // namespace kit::gateway
