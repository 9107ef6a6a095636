/*
 * Carries a line-based exchange over one socket whose handle is the only shared state.
 * ConnectTimed stores the handle, the send and receive calls load it, and Close swaps it out. The
 * line readers are all built on ReceiveByte, which is a ReceiveOnce of length one, so no byte
 * beyond the line's end is taken from the socket.
 */
#include "config/tcp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "config/tcp_socket.h"

namespace vistrel {

bool TcpLink::IsOpen() const {
  const int fd = handle_.load();
  return fd != -1 && fd != 0;
}

bool TcpLink::ConnectTimed(const char* address, unsigned short port, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    handle_ = -1;
    return false;
  }
  // Stored before the connect, so that Close below can release the socket if a later step fails.
  handle_ = fd;
  // Linger 0: closing resets the connection at once.
  linger option{1, 0};
  // Lines are small and each waits for an answer: send them at once.
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  // The socket is non-blocking only while connecting, which lets the wait be bounded; afterwards
  // receives block again.
  const bool ok = setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0 &&
                  detail::SetNonBlocking(fd, true) &&
                  detail::ConnectWithin(fd, address, port, waitMs) &&
                  detail::SetNonBlocking(fd, false);
  if (!ok) Close();
  return ok;
}

void TcpLink::SetSendTimeout(int milliseconds) {
  if (IsOpen()) detail::SetTimeoutOption(handle_.load(), SO_SNDTIMEO, milliseconds);
}

void TcpLink::Shutdown() {
  // Read side only: a blocked receive returns at once, and the close that
  // follows still resets the connection rather than ending it gracefully.
  if (IsOpen()) shutdown(handle_.load(), SHUT_RD);
}

void TcpLink::Close() {
  // The exchange gives the descriptor to a single caller, so two concurrent calls cannot close it
  // twice.
  const int fd = handle_.exchange(-1);
  if (fd == -1 || fd == 0) return;
  // On Linux, close alone does not wake a thread already blocked in a receive; the shutdown does.
  shutdown(fd, SHUT_RD);
  close(fd);
}

bool TcpLink::SendOnce(const char* data, int length) {
  if (!IsOpen() || data == nullptr || length <= 0) return false;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would
    // end the process.
    sent = send(handle_.load(), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent > 0;
}

bool TcpLink::ReceiveOnce(char* buffer, int capacity, int* count) {
  ssize_t got = -1;
  if (IsOpen() && buffer != nullptr && capacity > 0) {
    do {
      got = recv(handle_.load(), buffer, static_cast<std::size_t>(capacity), 0);
    } while (got < 0 && errno == EINTR);
  }
  // The count is written even when no receive took place, and is then -1.
  if (count != nullptr) *count = got < 0 ? -1 : static_cast<int>(got);
  return got > 0;
}

bool TcpLink::ReceiveByte(char* byte) {
  int count = 0;
  return ReceiveOnce(byte, 1, &count);
}

bool TcpLink::StoreLine(char* buffer, int capacity, bool skipToMark) {
  if (buffer == nullptr || capacity < 0) return false;
  int stored = 0;
  bool marked = !skipToMark;
  for (;;) {
    char byte;
    if (!ReceiveByte(&byte)) return false;
    if (!marked) {
      if (byte != 'M' && byte != 'H' && byte != 'V' && byte != 'G') continue;
      marked = true;
    }
    // With capacity 4, "OK\r\n" fits and its terminator lands in buffer[4]; a fifth byte before
    // the LF fails the call.
    if (stored + 1 > capacity) return false;
    buffer[stored++] = byte;
    if (byte == '\n') break;
  }
  buffer[stored] = '\0';
  return true;
}

bool TcpLink::ReceiveLine(char* buffer, int capacity) { return StoreLine(buffer, capacity, false); }

bool TcpLink::ReceiveMarkedLine(char* buffer, int capacity) {
  return StoreLine(buffer, capacity, true);
}

bool TcpLink::ReceiveUntilClosed(char* buffer, int capacity, int* count) {
  if (buffer == nullptr || capacity < 0) return false;
  int stored = 0;
  char byte;
  // A close, an error and a time-out all end the loop alike, so the bytes gathered so far still
  // count as success.
  while (ReceiveByte(&byte)) {
    if (stored + 1 > capacity) return false;
    buffer[stored++] = byte;
  }
  buffer[stored] = '\0';
  if (count != nullptr) *count = stored;
  return true;
}

}  // namespace vistrel
