/*
 * Refuses requests by their headers and path, then by their credentials, and fills in the error
 * reply whenever it returns false. Credentials in an Authorization header go through the login
 * throttle, and the added admissions are asked only when that header is missing or wrong. The
 * configuration and host names can be replaced while requests run, so both are read under the
 * mutex.
 */
#include "http/request_gate.h"

#include "http/http_auth.h"
#include "http/http_server.h"

namespace kit::gateway {
namespace {

// The account a header's credentials name: a basic user; none for a token.
std::string AccountOf(const std::string& header) {
  // Position 5 is the space after "Basic", so extra spaces before the credentials are skipped. The
  // name found here only picks the throttle's entry; AuthorizationAdmits judges the credentials.
  const size_t credentials = header.find_first_not_of(' ', 5);
  if (header.rfind("Basic ", 0) != 0 || credentials == std::string::npos) return "";
  bool ok = false;
  const std::string pair = Base64Decode(header.substr(credentials), ok);
  return ok ? pair.substr(0, pair.find(':')) : "";
}

}  // namespace

void SendThrottled(httplib::Response& response, std::chrono::seconds retry_after) {
  response.set_header("Retry-After", std::to_string(retry_after.count()));
  SendError(response, 429,
            "too many failed logins from this address or for this account; try again in " +
                std::to_string(retry_after.count()) + " s");
}

RequestGate::RequestGate(const HttpConfig& config)
    : config_(config), hosts_(config.listen.host, config.allowed_hosts) {}

bool RequestGate::Screen(const httplib::Request& request, httplib::Response& response) const {
  const std::string host = request.get_header_value("Host");
  bool host_admitted = false;
  {
    // Held for the lookup alone, so logging and replying do not block other requests or a reload.
    std::lock_guard lock(mutex_);
    host_admitted = hosts_.Admits(host);
  }
  if (!host_admitted) {
    refusals_.Write("refused a request to the name " + QuotedForLog(host) + " from " +
                    request.remote_addr + " (a name of this server belongs in http.allowed_hosts)");
    // The reply names the cleaned host, which is "" for a malformed header; the log gets the raw
    // one, quoted.
    SendError(response, 421, "this server does not answer to the name \"" + HostName(host) + "\"");
    return false;
  }
  const std::string origin = request.get_header_value("Origin");
  if (ForeignOriginChange(request.method, origin, host)) {
    refusals_.Write("refused " + request.method + " " + QuotedForLog(request.path) +
                    " from a page of " + QuotedForLog(origin));
    SendError(response, 403, "a change asked for by a page of another site is refused");
    return false;
  }
  // A NUL ends the file name where the type is taken from its whole path.
  if (request.path.find('\0') != std::string::npos) {
    SendError(response, 400, "a path with a NUL character is refused");
    return false;
  }
  return true;
}

bool RequestGate::Admit(const httplib::Request& request, httplib::Response& response) {
  const std::string header = request.get_header_value("Authorization");
  bool required = false;
  {
    // Released before Try, whose check locks the same mutex again and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    required = config_.auth_required();
  }
  if (!required) return true;
  if (!header.empty()) {
    const auto outcome = logins_.Try(request.remote_addr, AccountOf(header), [&] {
      // Taken while the throttle holds its own lock, so code that holds this mutex must not call
      // into logins_.
      std::lock_guard lock(mutex_);
      return AuthorizationAdmits(header, config_);
    });
    if (outcome.verdict == LoginThrottle::Verdict::Admitted) return true;
    // A throttled request ends here, while a merely refused one goes on to the admissions: a valid
    // session still lets it in despite a wrong header.
    if (outcome.verdict == LoginThrottle::Verdict::Throttled) {
      SendThrottled(response, outcome.retry_after);
      return false;
    }
  }
  // Read without the lock, which is why admissions must be added before serving starts.
  for (const auto& admission : admissions_)
    if (admission(request)) return true;
  // A page's own requests (they say X-Requested-With) get no Basic
  // challenge, so that the browser shows the page's login instead of its
  // own dialog.
  if (!request.has_header("X-Requested-With"))
    response.set_header("WWW-Authenticate", "Basic realm=\"vsgate\"");
  SendError(response, 401, "authentication required");
  return false;
}

void RequestGate::AddAdmission(Admission admission) { admissions_.push_back(std::move(admission)); }

void RequestGate::Update(const HttpConfig& config) {
  std::lock_guard lock(mutex_);
  // Only these three fields are taken over. The host check is rebuilt under the same lock, so
  // Screen sees either the old names or the new ones, not a mixture.
  config_.tokens = config.tokens;
  config_.users = config.users;
  config_.allowed_hosts = config.allowed_hosts;
  hosts_ = HostCheck(config_.listen.host, config_.allowed_hosts);
}

}  // namespace kit::gateway
