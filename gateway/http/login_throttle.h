#pragma once
// Failed logins, counted per client address and per account, for every way
// in that checks a password or a token (HTTP, the console's login, RTSP,
// ONVIF). A few failures are free; after them each failure makes the
// address, or the account, wait before its next try: 1 s, doubling up to
// 5 min. A try during the wait is refused without looking at its
// credentials, so that parallel clients gain nothing; a success ends the
// address's and the account's count, and 15 quiet minutes forget them.
//
//   LoginThrottle logins("rtsp");
//   const auto outcome = logins.Try(address, user, [&] { return Valid(user, password); });
//   if (outcome.verdict == LoginThrottle::Verdict::Throttled) ... retry_after ...
//   server.AddMetrics([&](MetricsWriter& m) { logins.Metrics(m); });
//
// Failures are logged as warnings, at most one line per 10 s.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/metrics_writer.h"
#include "core/throttled_log.h"

namespace kit::gateway {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    int address_free_failures = 5;
    int account_free_failures = 10;
    std::chrono::seconds first_wait{1};
    std::chrono::seconds longest_wait{300};
    std::chrono::seconds forget_after{15 * 60};
    size_t max_entries = 4096;  // per table; the stalest go first
  };

  enum class Verdict { Admitted, Refused, Throttled };
  struct Outcome {
    Verdict verdict = Verdict::Refused;
    std::chrono::seconds retry_after{0};  // for Throttled: the wait left, rounded up
  };

  explicit LoginThrottle(std::string component, Limits limits);
  explicit LoginThrottle(std::string component) : LoginThrottle(std::move(component), Limits{}) {}

  // Checks one login from `address` for `account` ("" when the credentials
  // name none, as a token) with `verify`, unless either is waiting out a
  // back-off. Tries are checked one at a time.
  Outcome Try(const std::string& address, const std::string& account,
              const std::function<bool()>& verify, Clock::time_point now = Clock::now());

  // vsgate_login_failures_total, vsgate_login_throttled_total and
  // vsgate_login_backoffs, labelled part=COMPONENT.
  void Metrics(MetricsWriter& metrics, Clock::time_point now = Clock::now()) const;

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure{};
    Clock::time_point wait_until{};
  };
  using Table = std::map<std::string, Entry>;

  // One more failure of `key`; true when it starts (or lengthens) a wait.
  bool Fail(Table& table, const std::string& key, int free_failures, Clock::time_point now);
  void Forget(Table& table, Clock::time_point now);

  const std::string component_;
  const Limits limits_;
  mutable std::mutex mutex_;
  Table addresses_;
  Table accounts_;
  std::uint64_t failures_ = 0;
  std::uint64_t throttled_ = 0;
  ThrottledLog log_;
};

}  // namespace kit::gateway
