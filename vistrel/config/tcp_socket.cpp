/*
 * Provides the socket steps behind a connect with a deadline. StartConnect parses the address and
 * launches the connect, and AwaitConnect polls for its outcome; the socket must be non-blocking
 * beforehand, or connect itself may block past the deadline.
 */
#include "config/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vistrel::detail {

bool ParseDottedAddress(const char* text, unsigned int* networkOrder) {
  if (text == nullptr || *text == '\0') return false;
  in_addr address{};
  // inet_aton returns 0 for text it cannot parse; the output is then left untouched.
  if (inet_aton(text, &address) == 0) return false;
  *networkOrder = address.s_addr;
  return true;
}

bool SetNonBlocking(int fd, bool nonBlocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Changes just the one flag and keeps the others; the system call is skipped when the mode is
  // already right.
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

bool SetTimeoutOption(int fd, int option, int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  // 2500 ms becomes 2 s and 500000 us. Zero in both fields means no time-out.
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool ConnectWithin(int fd, const char* address, unsigned short port, int waitMs) {
  return StartConnect(fd, address, port) && AwaitConnect(fd, waitMs);
}

bool StartConnect(int fd, const char* address, unsigned short port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // A name or malformed text leaves no usable address: the connect fails.
  unsigned int parsed = 0;
  if (!ParseDottedAddress(address, &parsed)) return false;
  peer.sin_addr.s_addr = parsed;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
  // An interrupted connect carries on in the background, so it is awaited like one in progress.
  return errno == EINPROGRESS || errno == EINTR;
}

bool AwaitConnect(int fd, int waitMs) {
  // A fixed deadline keeps repeated signals from extending the wait, as each retry polls only for
  // the time left.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd item{fd, POLLOUT, 0};
    const int ready = poll(&item, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Writable also reports a failed connect; only an established one counts.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace vistrel::detail
