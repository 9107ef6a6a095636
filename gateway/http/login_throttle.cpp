/*
 * Holds back repeated failed logins with two tables, one keyed by address and one by account. A
 * try first reads the waits of both entries, runs the caller's check only when neither is waiting,
 * and then either erases the entries or records the failure, which may start or lengthen a wait.
 * Fail and Forget change the tables without locking, so they must be called with the mutex held,
 * as Try does.
 */
#include "http/login_throttle.h"

#include <algorithm>

namespace kit::gateway {
namespace {

// Keys are what clients sent: long ones are cut, so the tables stay small.
constexpr size_t kLongestKey = 128;

// Texts that agree in their first 128 characters share one entry.
std::string Key(const std::string& text) { return text.substr(0, kLongestKey); }

std::chrono::seconds Remaining(LoginThrottle::Clock::time_point until,
                               LoginThrottle::Clock::time_point now) {
  if (until <= now) return std::chrono::seconds(0);
  // Rounded up, so 200 ms left counts as 1 s; rounded down it would be 0, which Try takes for no
  // wait.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

}  // namespace

// log_ is built from component_, since the parameter has been moved from by then; component_ must
// stay declared before log_.
LoginThrottle::LoginThrottle(std::string component, Limits limits)
    : component_(std::move(component)), limits_(limits), log_(LogLevel::Warning, component_) {}

LoginThrottle::Outcome LoginThrottle::Try(const std::string& address, const std::string& account,
                                          const std::function<bool()>& verify,
                                          Clock::time_point now) {
  const std::string address_key = Key(address);
  const std::string account_key = Key(account);
  std::string line;
  Outcome outcome;
  {
    // Held while verify runs, so parallel tries cannot all pass the wait check before the first
    // failure is counted. verify must not call back into this object: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    auto wait = std::chrono::seconds(0);
    if (const auto it = addresses_.find(address_key); it != addresses_.end())
      wait = std::max(wait, Remaining(it->second.wait_until, now));
    // Without an account there is no entry to look up, else all token logins would share the one
    // for "".
    if (const auto it = accounts_.find(account_key); !account.empty() && it != accounts_.end())
      wait = std::max(wait, Remaining(it->second.wait_until, now));
    // Returning before Fail means a try during the wait neither lengthens it nor counts as a
    // failure.
    if (wait.count() > 0) {
      ++throttled_;
      return {Verdict::Throttled, wait};
    }
    if (verify()) {
      addresses_.erase(address_key);
      if (!account.empty()) accounts_.erase(account_key);
      return {Verdict::Admitted, {}};
    }
    ++failures_;
    line = "failed login from " + QuotedForLog(address);
    if (!account.empty()) line += " as " + QuotedForLog(account);
    if (Fail(addresses_, address_key, limits_.address_free_failures, now))
      line += "; the address waits " +
              std::to_string(Remaining(addresses_[address_key].wait_until, now).count()) +
              " s before its next try";
    if (!account.empty() && Fail(accounts_, account_key, limits_.account_free_failures, now))
      line += "; the account waits " +
              std::to_string(Remaining(accounts_[account_key].wait_until, now).count()) +
              " s before its next try";
  }
  // Written after the lock is released, so logging does not hold up other logins. The outcome is
  // still the default Refused with no retry_after, even when this failure started a wait.
  log_.Write(line, now);
  return outcome;
}

bool LoginThrottle::Fail(Table& table, const std::string& key, int free_failures,
                         Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) {
    // Room is made before the insert, as a new Entry has the clock's epoch for its last failure
    // and could itself be picked as the stalest.
    if (table.size() >= limits_.max_entries) Forget(table, now);
    it = table.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.failures > 0 && now - entry.last_failure >= limits_.forget_after) entry = Entry{};
  ++entry.failures;
  entry.last_failure = now;
  const int over = entry.failures - free_failures;
  if (over <= 0) return false;
  auto wait = limits_.first_wait;
  // With 5 free failures, the 6th gives 1 s, the 7th 2 s and the 8th 4 s; the 15th reaches 512 s
  // and is cut to 300. Stopping at the longest wait also keeps the doubling from overflowing.
  for (int i = 1; i < over && wait < limits_.longest_wait; ++i) wait *= 2;
  entry.wait_until = now + std::min(wait, limits_.longest_wait);
  return true;
}

// Room for a new entry: the forgotten ones go, else the one whose last
// failure is the oldest.
void LoginThrottle::Forget(Table& table, Clock::time_point now) {
  // An entry still waiting is kept here even after forget_after, which matters when longest_wait
  // is the larger of the two.
  std::erase_if(table, [&](const auto& item) {
    return now - item.second.last_failure >= limits_.forget_after && item.second.wait_until <= now;
  });
  if (table.size() < limits_.max_entries) return;
  const auto stalest = std::min_element(
      table.begin(), table.end(),
      [](const auto& a, const auto& b) { return a.second.last_failure < b.second.last_failure; });
  table.erase(stalest);
}

void LoginThrottle::Metrics(MetricsWriter& m, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const MetricLabels part = {{"part", component_}};
  m.Counter("vsgate_login_failures_total", "Logins refused for wrong credentials.",
            double(failures_), part);
  m.Counter("vsgate_login_throttled_total",
            "Logins refused unchecked while their address or account waited out a back-off.",
            double(throttled_), part);
  // Entries outlive their waits, so the table's size would count too many.
  const auto waiting = [&](const Table& table) {
    return double(std::count_if(table.begin(), table.end(),
                                [&](const auto& item) { return item.second.wait_until > now; }));
  };
  m.Gauge("vsgate_login_backoffs", "Client addresses and accounts waiting out a back-off now.",
          waiting(addresses_), {{"part", component_}, {"of", "address"}});
  m.Gauge("vsgate_login_backoffs", "", waiting(accounts_),
          {{"part", component_}, {"of", "account"}});
}

}  // namespace kit::gateway
