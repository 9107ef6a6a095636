#include "network/command_conn.h"

#include <cstdio>
#include <cstring>

#include "foundation/exception.h"
#include "foundation/reports.h"
#include "foundation/strings.h"
#include "kernel/clocks.h"

namespace stravo {

namespace {

constexpr int kServerPort = 80;
constexpr int kReplyPollMs = 66;
constexpr char kLoginFormat[] = "ZAZOD CONSOLE %s:%s\r\n";
constexpr char kShowMacCommand[] = "net show mac\r\n";

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace

SVS_CommandConn::SVS_CommandConn() : SimpleClientObject(kServerPort) {}

SVS_CommandConn::~SVS_CommandConn() { CloseSocket(); }

void SVS_CommandConn::DisconnectionHandler(bool) {}

bool SVS_CommandConn::Login(const char* user, const char* password) {
  if (user == nullptr || password == nullptr) return false;
  // A line break would end the login line early and smuggle in a command.
  if (HasLineBreak(user) || HasLineBreak(password)) return false;

  char line[kLoginLineSize];
  const int length = std::snprintf(line, sizeof(line), kLoginFormat, user, password);
  // A cut login line would log in with the wrong credentials: refuse it.
  if (length < 0 || length >= kLoginLineSize) return false;
  if (!Send(line, length)) {
    Trace(TraceTopic::kConnection, "SVS_CommandConn::Login(): Send cli over http string failed!\n");
    return false;
  }

  char reply[kReplySize];
  int reply_size = 0;
  if (!ReceiveLine(reply, kReplySize, &reply_size)) return false;

  if (!Send(kShowMacCommand, static_cast<int>(std::strlen(kShowMacCommand)))) {
    Trace(TraceTopic::kConnection, "SVS_CommandConn::Login(): Send show MAC command failed!\n");
    return false;
  }
  if (!ReceiveLine(reply, kReplySize, &reply_size)) return false;

  if (reply_size >= kMacTextLength) {
    char mac_text[kMacTextSize];
    StrNCopy(mac_text, reply, kMacTextSize, kMacTextLength);
    mac = ParseMAC(mac_text);
    char parsed[kMacTextLength + 1];
    FormatMAC(mac, parsed, sizeof(parsed));
    Trace(TraceTopic::kLogin, "Retrieved MAC string: <<%s>>, Parsed MAC: %s\n", mac_text, parsed);
  }
  return true;
}

bool SVS_CommandConn::ReceiveLine(char* buffer, int size, int* count) {
  int total = 0;
  int received = 0;
  if (!ReceiveSome(buffer, size, &received)) return false;
  for (;;) {
    total += received;
    // Checked before the line end, so at most 999 of 1000 bytes are accepted and a zero byte
    // follows the text.
    if (total >= size) return false;
    // Looks at the joined bytes, so a CR ending one piece and an LF starting the next still match.
    if (total >= 2 && buffer[total - 2] == '\r' && buffer[total - 1] == '\n') {
      if (count != nullptr) *count = total;
      return true;
    }
    if (!ReceiveSome(buffer + total, size - total, &received)) return false;
  }
}

bool SVS_CommandConn::ReceiveSome(char* buffer, int size, int* bytes_recv_ptr) {
  if (bytes_recv_ptr == nullptr) RaiseRuntimeError(__FILE__, __LINE__, "bytes_recv_ptr!=NULL");
  std::memset(buffer, 0, static_cast<size_t>(size));
  *bytes_recv_ptr = 0;
  const int64_t start = kit::platform::MonotonicMilliseconds();

  GSocket::SocketHandle s = GSocket::kInvalidSocket;
  for (;;) {
    // Fetched anew each round, so a socket closed during the wait is noticed after the current
    // poll.
    s = GetSocket();
    if (s == GSocket::kInvalidSocket) return false;
    const int ready = GSocket::WaitReadCondition(s, kReplyPollMs);
    if (ready == 1) {
      if (GSocket::Receive(s, buffer, size, bytes_recv_ptr)) return true;
      break;
    }
    // The clock starts anew with each call and is read after an empty poll, so a wait can overrun
    // reply_ms by about one poll.
    if (ready < 0 || kit::platform::MonotonicMilliseconds() - start > reply_ms) break;
  }
  DropSocket(s);
  return false;
}

}  // namespace stravo
