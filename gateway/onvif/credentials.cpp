/*
 * Checks two kinds of password proof against one user list: a WS-Security UsernameToken in a SOAP
 * header and an HTTP Digest header. Both are verified by recomputing the digest from the stored
 * password. A token must then be recent and not seen before, which needs a store of used nonces;
 * the HTTP side instead issues nonces it can recompute from their own time stamp, so it stores
 * none. Users and seen nonces share a mutex that each helper takes for itself, so it must not be
 * held when calling them.
 */
#include "onvif/credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "http/http_auth.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kRealm = "vsgate";
constexpr const char* kDigestType = "PasswordDigest";

// Returns raw bytes, 20 for SHA-1 and 16 for MD5. They may contain NULs, so the string is built
// with its size.
std::string Digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the start of the digits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The name="value" pairs of a Digest Authorization header.
std::map<std::string, std::string> DigestParams(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = text.substr(i, eq - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    i = eq + 1;
    std::string value;
    // A quoted value may hold commas, and a backslash takes the next character literally. An
    // unquoted one, as in nc=00000001, runs to the next comma. If a name comes twice, the later
    // value wins.
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      ++i;
    } else {
      const size_t end = text.find(',', i);
      value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    out[name] = value;
  }
  return out;
}

}  // namespace

const char* ProofName(Proof proof) {
  switch (proof) {
    case Proof::Absent: return "absent";
    case Proof::Accepted: return "accepted";
    case Proof::Refused: return "refused";
    case Proof::Stale: return "stale";
    case Proof::Replayed: return "replayed";
  }
  return "?";
}

std::string Base64Encode(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // 20 bytes need 28 + 1. The resize below drops that NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64DecodeStrict(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
  // Whitespace is already gone, so wrapped text passes. The limit of 4096 characters bounds the
  // result to 3072 bytes.
  if (clean.empty() || clean.size() % 4 != 0 || clean.size() > 4096) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  // The returned length counts padding as decoded bytes: "QQ==" gives 3, and its two '=' signs
  // bring that down to 1, leaving "A".
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  for (size_t k = clean.size(); k > 0 && clean[k - 1] == '='; --k) --size;
  out.resize(size);
  return out;
}

std::string Sha1(const std::string& bytes) { return Digest(EVP_sha1(), bytes); }
std::string Md5Hex(const std::string& text) { return Hex(Digest(EVP_md5(), text)); }

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  // Throws rather than returning the zero-filled string, since the nonce secret is made from these
  // bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes from the system");
  return out;
}

std::optional<Credentials::Clock::time_point> ParseIsoTime(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read and is not counted among the six fields, so rest
  // starts right after the seconds. Fractions of a second are then dropped.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6)
    return std::nullopt;
  std::string rest = text.substr(static_cast<size_t>(consumed));
  if (!rest.empty() && rest[0] == '.') {
    size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    rest = rest.substr(k);
  }
  long offset = 0;
  if (rest == "Z" || rest.empty()) {
  } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
    offset = (std::stol(rest.substr(1, 2)) * 60 + std::stol(rest.substr(4, 2))) * 60;
    if (rest[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever the
  // process's time zone is.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = timegm(&tm);
  if (t == -1) return std::nullopt;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00:00+02:00 has
  // offset 7200 and gives 10:00:00 UTC. A time without a zone counts as UTC.
  return Credentials::Clock::from_time_t(t - offset);
}

// The secret is drawn anew for each object, so server nonces from before a restart are refused.
Credentials::Credentials(std::chrono::seconds window) : window_(window), secret_(RandomBytes(20)) {}

void Credentials::SetUsers(std::vector<Credential> users) {
  std::lock_guard lock(mutex_);
  users_ = std::move(users);
}

// True when no users are set. The two checks do not consult this and refuse every user they cannot
// find, so the caller has to ask.
bool Credentials::open() const {
  std::lock_guard lock(mutex_);
  return users_.empty();
}

std::optional<std::string> Credentials::PasswordOf(const std::string& user) const {
  std::lock_guard lock(mutex_);
  for (const auto& u : users_)
    if (u.user == user) return u.password;
  return std::nullopt;
}

// Returns false when the nonce is already known. The deque is in order of arrival, so expired
// entries are at its front, and each leaves the set along with it. With a window of 60 s, a token
// created 60 s ahead of now stays fresh for 120 s, hence twice the window.
bool Credentials::RememberNonce(const std::string& nonce, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A nonce older than twice the window can no longer come with a fresh
  // created time, so it is forgotten.
  while (!nonces_.empty() && now - nonces_.front().first > 2 * window_) {
    seen_.erase(nonces_.front().second);
    nonces_.pop_front();
  }
  if (!seen_.insert(nonce).second) return false;
  nonces_.emplace_back(now, nonce);
  return true;
}

Proof Credentials::CheckUsernameToken(const pugi::xml_node& header, Clock::time_point now,
                                      std::string& user) {
  const pugi::xml_node token = Child(Child(header, "Security"), "UsernameToken");
  if (!token) return Proof::Absent;
  // Filled in before anything is proved, so it names an authenticated user only when the result is
  // Accepted.
  user = ChildText(token, "Username");
  const pugi::xml_node password = Child(token, "Password");
  const std::string type = Attribute(password, "Type").value();
  const auto nonce = Base64DecodeStrict(ChildText(token, "Nonce"));
  const auto created = ParseIsoTime(ChildText(token, "Created"));
  // A password in the clear is refused: it would travel readable.
  if (!password || type.find(kDigestType) == std::string::npos || !nonce || !created)
    return Proof::Refused;
  const auto secret = PasswordOf(user);
  // The digest covers the decoded nonce but the created time exactly as sent; a reformatted time
  // would give another hash.
  const std::string expected =
      Base64Encode(Sha1(*nonce + ChildText(token, "Created") + (secret ? *secret : "")));
  if (!secret || !SameSecret(expected, password.child_value())) return Proof::Refused;
  // The window applies both ways, to allow for clocks that run ahead or behind. This and the nonce
  // check come after the digest, so a wrong or stale token adds nothing to the store.
  if (*created > now + window_ || *created < now - window_) return Proof::Stale;
  // A replay repeats the whole token. The nonce with its created time is
  // what makes a token once: some clients (libonvif) keep one nonce for a
  // session and vary only the created time, which still changes the digest.
  if (!RememberNonce(*nonce + "\n" + ChildText(token, "Created"), now)) return Proof::Replayed;
  return Proof::Accepted;
}

// The time stamp followed by the first 24 hex digits of a hash over the secret and that stamp.
// CheckHttp reads the stamp back and rebuilds the nonce, which shows both that it was issued here
// and when.
std::string Credentials::ServerNonce(long long seconds) const {
  const std::string stamp = std::to_string(seconds);
  return stamp + "-" + Hex(Sha1(secret_ + stamp)).substr(0, 24);
}

// With stale set, a client may retry with the new nonce without asking its user for the password
// again.
std::string Credentials::DigestChallenge(Clock::time_point now, bool stale) const {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
         ServerNonce(seconds) + "\"" + (stale ? ", stale=true" : "");
}

Proof Credentials::CheckHttp(const std::string& authorization, const std::string& method,
                             Clock::time_point now, std::string& user) {
  if (authorization.rfind("Digest ", 0) != 0) return Proof::Absent;
  auto p = DigestParams(authorization.substr(7));
  user = p["username"];
  // This reference stays valid while later p[...] lookups insert missing names, because std::map
  // does not move its elements.
  const std::string& nonce = p["nonce"];
  const size_t dash = nonce.find('-');
  long long issued = 0;
  try {
    // A nonce without a dash becomes -1 and is refused below; a stamp that is not a number, or is
    // too large, throws and is refused in the handler.
    issued = dash == std::string::npos ? -1 : std::stoll(nonce.substr(0, dash));
  } catch (...) {
    return Proof::Refused;
  }
  if (issued < 0 || !SameSecret(ServerNonce(issued), nonce) || p["realm"] != kRealm)
    return Proof::Refused;
  const auto secret = PasswordOf(user);
  if (!secret) return Proof::Refused;
  const std::string ha1 = Md5Hex(user + ":" + kRealm + ":" + *secret);
  const std::string ha2 = Md5Hex(method + ":" + p["uri"]);
  // Without qop the client used the older form of the digest, which leaves out the nonce count and
  // the client nonce.
  const std::string expected = p["qop"].empty() ? Md5Hex(ha1 + ":" + nonce + ":" + ha2)
                                                : Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" +
                                                         p["cnonce"] + ":" + p["qop"] + ":" + ha2);
  if (!SameSecret(expected, p["response"])) return Proof::Refused;
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Checked last, so Stale means that the password was right and only the nonce has aged.
  if (seconds - issued > window_.count()) return Proof::Stale;
  return Proof::Accepted;
}

}  // namespace kit::gateway::onvif
