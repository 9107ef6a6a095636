#pragma once
// Who may use a camera's ONVIF services, and the two ways a client proves
// it: a WS-Security UsernameToken with PasswordDigest in the SOAP header
// (Base64(SHA-1(nonce + created + password)), a nonce with its created
// time used once, the created time within the window), or HTTP digest (RFC 7616, MD5, qop
// auth) on the request itself. Secrets are compared in constant time and
// never written to a log.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "core/config.h"

namespace kit::gateway::onvif {

enum class Proof {
  Absent,    // no credential at all
  Accepted,  // a known user with the right password
  Refused,   // unknown user or wrong password or a malformed token
  Stale,     // created outside the window
  Replayed,  // a nonce seen before within the window
};
const char* ProofName(Proof proof);

class Credentials {
 public:
  using Clock = std::chrono::system_clock;
  // `window`: how far a token's created time may be from now, either way;
  // a nonce is remembered that long.
  explicit Credentials(std::chrono::seconds window = std::chrono::minutes(5));

  void SetUsers(std::vector<Credential> users);
  bool open() const;  // no accounts: everything is admitted

  // The Security header of a SOAP request (empty node: Absent). `user`
  // receives the token's user name for logs.
  Proof CheckUsernameToken(const pugi::xml_node& header, Clock::time_point now, std::string& user);
  // An Authorization header of HTTP digest (or basic) for `method` and `uri`.
  Proof CheckHttp(const std::string& authorization, const std::string& method,
                  Clock::time_point now, std::string& user);
  // A WWW-Authenticate value with a fresh nonce.
  std::string DigestChallenge(Clock::time_point now, bool stale = false) const;

 private:
  std::optional<std::string> PasswordOf(const std::string& user) const;
  bool RememberNonce(const std::string& nonce, Clock::time_point now);
  std::string ServerNonce(long long seconds) const;

  std::chrono::seconds window_;
  std::string secret_;  // signs the HTTP digest nonces, new per process
  mutable std::mutex mutex_;
  std::vector<Credential> users_;
  std::deque<std::pair<Clock::time_point, std::string>> nonces_;  // oldest first
  std::unordered_set<std::string> seen_;
};

// Helpers shared by the part (also used by the tests' clients).
std::string Base64Encode(const std::string& bytes);
std::optional<std::string> Base64DecodeStrict(const std::string& text);
std::string Sha1(const std::string& bytes);
std::string Md5Hex(const std::string& text);
std::string RandomBytes(size_t count);
// "2027-01-04T10:55:24Z" (core/utc_time.h writes it) back to a time;
// fractions and a Z or +00:00 accepted.
std::optional<Credentials::Clock::time_point> ParseIsoTime(const std::string& text);

}  // namespace kit::gateway::onvif
