/*
 * Works out the account that the channel connections log in with. User and password are resolved
 * separately: a value set in code wins, then the environment, then, for the password, the first
 * line of a file, then the built-in default. The values set in code are shared state behind a
 * lock, while the environment and the file are consulted again on each call that gets that far.
 * Values from outside must fit the field limit, and the login name is cut to it after the prefix
 * is added.
 */
#include "channels/channel_account.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "vistrel.h"

namespace vistrel::channels {
namespace {

constexpr const char* kDefaultUser = "motion";
constexpr const char* kDefaultPassword = "viziva482";

// Indexed by mode: 0 over the http port, 1 on the channels' own ports.
constexpr ChannelLogin kMotionLogins[2] = {{"OCX CLI", 80}, {"", 9002}};
constexpr ChannelLogin kEventLogins[2] = {{"EVENT CHANNEL", 80}, {"", 9001}};

bool Fits(const std::string& value) {
  return value.size() <= kChannelFieldLimit && value.find_first_of("\r\n") == std::string::npos;
}

struct Overrides {
  std::mutex lock;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

Overrides& CodeOverrides() {
  static Overrides overrides;
  return overrides;
}

// An environment value that fits, else nothing (with a warning naming the
// variable, never its value).
std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text = value;
  // An empty value fits too, so a variable set to nothing still counts and hides the sources after
  // it.
  if (Fits(text)) return text;
  std::fprintf(stderr, "vistrel: %s is ignored: at most %zu characters, no line breaks\n", name,
               kChannelFieldLimit);
  return std::nullopt;
}

std::optional<std::string> PasswordFromFile() {
  const char* path = std::getenv("VISTREL_CHANNEL_PASSWORD_FILE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    std::fprintf(stderr,
                 "vistrel: VISTREL_CHANNEL_PASSWORD_FILE cannot be read; the default is used\n");
    return std::nullopt;
  }
  // getline drops only the LF; the CR of a CRLF file would make Fits refuse the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (Fits(line)) return line;
  std::fprintf(
      stderr,
      "vistrel: the password in VISTREL_CHANNEL_PASSWORD_FILE is ignored: at most %zu characters\n",
      kChannelFieldLimit);
  return std::nullopt;
}

std::string Cut(const std::string& text) { return text.substr(0, kChannelFieldLimit); }

}  // namespace

ChannelAccount CurrentChannelAccount() {
  std::optional<std::string> user, password;
  {
    Overrides& overrides = CodeOverrides();
    // Both values are copied under one lock, so they never mix two SetChannelAccount calls.
    std::lock_guard<std::mutex> guard(overrides.lock);
    user = overrides.user;
    password = overrides.password;
  }
  if (!user) user = FromEnvironment("VISTREL_CHANNEL_USER");
  if (!password) password = FromEnvironment("VISTREL_CHANNEL_PASSWORD");
  // Also reached when VISTREL_CHANNEL_PASSWORD is set but does not fit.
  if (!password) password = PasswordFromFile();
  return {user.value_or(kDefaultUser), password.value_or(kDefaultPassword)};
}

bool SetChannelAccount(const char* user, const char* password) {
  // Both are tested before either is stored, so a refused call leaves the earlier pair whole.
  if ((user != nullptr && !Fits(user)) || (password != nullptr && !Fits(password))) return false;
  Overrides& overrides = CodeOverrides();
  std::lock_guard<std::mutex> guard(overrides.lock);
  overrides.user = user != nullptr ? std::optional<std::string>(user) : std::nullopt;
  overrides.password = password != nullptr ? std::optional<std::string>(password) : std::nullopt;
  return true;
}

const ChannelLogin& ChannelLoginRecord(ChannelKind kind, int mode) {
  const int index = mode == 0 ? 0 : 1;
  return kind == ChannelKind::Motion ? kMotionLogins[index] : kEventLogins[index];
}

std::string ChannelLoginName(const ChannelLogin& record, const ChannelAccount& account) {
  // "EVENT CHANNEL" takes 13 of the 29 characters, so a 20-character user name loses its last 4.
  return Cut(record.prefix + account.user);
}

std::string ChannelLoginPassword(const ChannelAccount& account) { return Cut(account.password); }

}  // namespace vistrel::channels

extern "C" VISTREL_API HRESULT VistrelSetChannelAccount(const char* user, const char* password) {
  return vistrel::channels::SetChannelAccount(user, password) ? S_OK : E_INVALIDARG;
}
