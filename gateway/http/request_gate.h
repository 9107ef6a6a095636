#pragma once
// What every request to the HTTP server passes before a route or a file
// sees it, and what a protected one passes then:
//
//   Screen: the name it was sent to (Host, against DNS rebinding: 421), a
//           change asked for by a page of another site (Origin: 403), a NUL
//           in its path (400);
//   Admit:  its credentials (a bearer token, a basic user, or another part's
//           admission such as the console's session), with failed logins
//           throttled per address and account (401, then 429).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/config.h"
#include "core/throttled_log.h"
#include "http/login_throttle.h"
#include "http/origin_check.h"

namespace kit::gateway {

class RequestGate {
 public:
  using Admission = std::function<bool(const httplib::Request&)>;

  explicit RequestGate(const HttpConfig& config);

  // False when the request is refused; its answer is then set.
  bool Screen(const httplib::Request& request, httplib::Response& response) const;
  bool Admit(const httplib::Request& request, httplib::Response& response);

  // Another way in beside the configured tokens and users; before serving.
  void AddAdmission(Admission admission);
  // New credentials and allowed hosts (a reload); the listen address stays.
  void Update(const HttpConfig& config);

  LoginThrottle& logins() { return logins_; }

 private:
  mutable std::mutex mutex_;  // guards config_ and hosts_
  HttpConfig config_;
  HostCheck hosts_;
  std::vector<Admission> admissions_;
  LoginThrottle logins_{"http"};
  mutable ThrottledLog refusals_{LogLevel::Warning, "http"};
};

// 429 with Retry-After, for a login refused while its address or account
// waits out a back-off.
void SendThrottled(httplib::Response& response, std::chrono::seconds retry_after);

}  // namespace kit::gateway
