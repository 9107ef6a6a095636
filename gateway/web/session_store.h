#pragma once
// Console logins: a session per successful login, named by a random token
// in an HttpOnly, SameSite=Strict cookie, each with its own CSRF token that
// every change (anything but GET and HEAD) must carry in X-CSRF-Token. The
// API's own bearer and basic authentication are untouched: scripts keep
// using them without cookies or tokens.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kit::gateway::web {

inline constexpr const char* kSessionCookie = "vsgate_session";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";

struct Session {
  std::string user;
  std::string csrf;
};

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kDefaultLifetime{12};
  static constexpr std::size_t kMaxSessions = 1000;

  explicit SessionStore(std::chrono::seconds idle_lifetime = kDefaultLifetime,
                        std::function<Clock::time_point()> now = Clock::now);

  // A new session for `user`; its token goes into the cookie.
  std::string Create(const std::string& user);
  // The live session of a token; each use extends its life.
  std::optional<Session> Find(const std::string& token);
  void Remove(const std::string& token);

  // Whether a request with this method, Cookie header and CSRF header is
  // admitted by a session: a live one, and for changes the matching token.
  bool Admits(const std::string& method, const std::string& cookie_header,
              const std::string& csrf_header);

  // The token of the session cookie in a Cookie header ("" when none).
  static std::string TokenFromCookie(const std::string& cookie_header);
  // The Set-Cookie value that starts (or, with an empty token, ends) a session.
  static std::string CookieFor(const std::string& token);

 private:
  struct Entry {
    Session session;
    Clock::time_point expires;
  };
  void DropExpired(Clock::time_point now);

  const std::chrono::seconds lifetime_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
};

}  // namespace kit::gateway::web
