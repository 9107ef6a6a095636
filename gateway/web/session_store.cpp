/*
 * Keeps console logins in memory, keyed by the random token the cookie carries. A request's Cookie
 * header is cut down to its token, looked up and, for changes, checked against the session's CSRF
 * token. One mutex guards the map, and expired sessions are removed when they are looked up or
 * when a new one is created.
 */
#include "web/session_store.h"

#include "core/secrets.h"

namespace kit::gateway::web {

SessionStore::SessionStore(std::chrono::seconds idle_lifetime,
                           std::function<Clock::time_point()> now)
    : lifetime_(idle_lifetime), now_(std::move(now)) {}

void SessionStore::DropExpired(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.expires <= now ? sessions_.erase(it) : ++it;
}

std::string SessionStore::Create(const std::string& user) {
  std::string token = RandomToken();
  const auto now = now_();
  std::lock_guard lock(mutex_);
  DropExpired(now);
  if (sessions_.size() >= kMaxSessions) {
    // The session closest to its end makes room.
    auto oldest = sessions_.begin();
    // All sessions get the same lifetime at each use, so the earliest expiry marks the one unused
    // for longest.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.expires < oldest->second.expires) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[token] = {{user, RandomToken()}, now + lifetime_};
  return token;
}

std::optional<Session> SessionStore::Find(const std::string& token) {
  if (token.empty()) return std::nullopt;
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.expires <= now) {
    sessions_.erase(it);
    return std::nullopt;
  }
  // The lifetime counts from the last use, not from the login.
  it->second.expires = now + lifetime_;
  return it->second.session;
}

void SessionStore::Remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

bool SessionStore::Admits(const std::string& method, const std::string& cookie_header,
                          const std::string& csrf_header) {
  const auto session = Find(TokenFromCookie(cookie_header));
  if (!session) return false;
  if (method == "GET" || method == "HEAD") return true;
  return SameSecret(session->csrf, csrf_header);
}

std::string SessionStore::TokenFromCookie(const std::string& cookie_header) {
  // The "=" is part of the match, so a cookie whose name merely starts the same way isn't taken.
  const std::string name = std::string(kSessionCookie) + "=";
  std::size_t at = 0;
  while (at < cookie_header.size()) {
    while (at < cookie_header.size() && (cookie_header[at] == ' ' || cookie_header[at] == ';'))
      ++at;
    // In "a=1; vsgate_session=abc" the first pass ends at 3 without a match; the second starts at
    // 5, ends at 23 and returns the 3 characters from 20.
    const std::size_t end = std::min(cookie_header.find(';', at), cookie_header.size());
    if (cookie_header.compare(at, name.size(), name) == 0)
      return cookie_header.substr(at + name.size(), end - at - name.size());
    at = end;
  }
  return "";
}

std::string SessionStore::CookieFor(const std::string& token) {
  std::string cookie =
      std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  // A Max-Age of 0 makes the browser drop the cookie at once.
  if (token.empty()) cookie += "; Max-Age=0";
  return cookie;
}

}  // namespace kit::gateway::web
