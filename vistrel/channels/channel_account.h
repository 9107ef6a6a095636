#pragma once
// The account that the event channel and the motion-region link log in
// with. It is the server's own channel account, not the viewer's login, and
// it is a setting: a host sets it without code changes through the
// environment, or in code through VistrelSetChannelAccount (vistrel.h).
//
//   VISTREL_CHANNEL_USER           the user name (default "motion")
//   VISTREL_CHANNEL_PASSWORD       the password (default: the server's
//                                  factory channel password)
//   VISTREL_CHANNEL_PASSWORD_FILE  a file whose first line is the password;
//                                  read when VISTREL_CHANNEL_PASSWORD is unset
//
// A value given through the call wins over the environment; a null argument
// to the call goes back to the environment or the default. Each value holds
// at most 29 characters and no CR or LF; an environment value that does not
// fit is ignored with a warning (the password itself is never printed).
#include <cstddef>
#include <string>

namespace vistrel::channels {

inline constexpr std::size_t kChannelFieldLimit = 29;

struct ChannelAccount {
  std::string user;
  std::string password;
};

// The account in force now.
ChannelAccount CurrentChannelAccount();

// Sets (or, with null, forgets) the values given in code. False, and
// nothing changed, when a value is longer than kChannelFieldLimit or holds a
// CR or LF.
bool SetChannelAccount(const char* user, const char* password);

// The four channel logins: which connection, which transport mode.
enum class ChannelKind { Motion, Event };

struct ChannelLogin {
  const char* prefix;  // put in front of the user name
  unsigned short port;
};

// Record for a connection in mode 0 (port 80) or 1 (ports 9001 and 9002).
const ChannelLogin& ChannelLoginRecord(ChannelKind kind, int mode);

// The record's login name (prefix and user name) and the password, each cut
// to kChannelFieldLimit characters.
std::string ChannelLoginName(const ChannelLogin& record, const ChannelAccount& account);
std::string ChannelLoginPassword(const ChannelAccount& account);

}  // namespace vistrel::channels
