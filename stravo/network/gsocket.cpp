#include "network/gsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/exception.h"
#include "foundation/reports.h"
#include "kernel/clocks.h"
#include "kernel/sleep.h"

namespace stravo::GSocket {
namespace {

constexpr int kReceivePollMs = 16;

void RequireSocket(SocketHandle s) {
  if (s == kInvalidSocket) RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET");
}

// Waits for the end of a connect that a signal interrupted (it goes on in
// the background) and reports its outcome in errno.
bool FinishInterruptedConnect(SocketHandle s) {
  // The socket turns writable when the attempt ends, in success or failure, so POLLOUT alone does
  // not tell which; SO_ERROR below does.
  pollfd entry{s, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  // SO_ERROR delivers the outcome as a value, while Connect's trace line reads errno.
  errno = error;
  return error == 0;
}

}  // namespace

int LastError() { return errno; }

uint32_t ResolveAddress(const char* name) {
  if (name == nullptr) RaiseRuntimeError(__FILE__, __LINE__, "name!=NULL");
  const in_addr_t dotted = inet_addr(name);
  if (dotted != INADDR_NONE) return dotted;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return kNoAddress;
  const uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

SocketHandle Connect(const char* server, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = ResolveAddress(server);
  if (target.sin_addr.s_addr == kNoAddress) {
    Trace(TraceTopic::kConnection, "Unable to resolve server: \"%s\"\n", server);
    return kInvalidSocket;
  }

  // Close-on-exec: a program the host starts must not inherit the stream.
  const SocketHandle s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return kInvalidSocket;

  Trace(TraceTopic::kConnection, "Trying connect to: \"%s:%d\"\n", server, port);
  bool connected = connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
  if (!connected && errno == EINTR) connected = FinishInterruptedConnect(s);
  if (!connected) {
    Trace(TraceTopic::kConnection, "connect to \"%s:%d\" failed! Error code: %d\n", server, port,
          LastError());
    close(s);
    return kInvalidSocket;
  }
  Trace(TraceTopic::kConnection, "connect to \"%s:%d\" successfully\n", server, port);
  return s;
}

bool Send(SocketHandle s, const void* buf, int len) {
  if (s == kInvalidSocket || buf == nullptr || len <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET && buf!=NULL && len>0");
  const char* next = static_cast<const char*>(buf);
  int remaining = len;
  // send may take only a part: if it accepts 600 of 1000 bytes, next moves on by 600 and 400
  // remain. False can therefore come after some bytes have gone out, which is why
  // SimpleClientObject::Send then drops the connection.
  while (remaining > 0) {
    const ssize_t sent = send(s, next, static_cast<size_t>(remaining), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    next += sent;
    remaining -= static_cast<int>(sent);
    kit::platform::Sleep(0);
  }
  return true;
}

int WaitReadCondition(SocketHandle s, int wait_ms) {
  RequireSocket(s);
  pollfd entry{s, POLLIN, 0};
  const int ready = poll(&entry, 1, wait_ms);
  if (ready < 0 && errno == EINTR) return 0;  // a signal for the host, not for us
  if (ready < 0 || (entry.revents & POLLNVAL) != 0) {
    if (ready >= 0) errno = EBADF;
    Trace(TraceTopic::kConnection,
          "GSocket::CheckReadCondition(): select( %d ) failed! Error code: %d\n", s, LastError());
    return -1;
  }
  if (ready == 0) return 0;
  if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
    RaiseRuntimeError(__FILE__, __LINE__, "FD_ISSET( s, &read_set )");
  return 1;
}

int CheckReadCondition(SocketHandle s) { return WaitReadCondition(s, 0); }

bool Receive(SocketHandle s, void* data_buf, int buf_size, int* count, int timeout_ms) {
  if (s == kInvalidSocket || data_buf == nullptr || buf_size <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET && data_buf!=NULL && buf_size>0");
  std::memset(data_buf, 0, static_cast<size_t>(buf_size));
  const int64_t start = kit::platform::MonotonicMilliseconds();
  // Time comes from the clock, not from counted slices, since a signal can end a slice early. The
  // check follows the poll, so a time-out of 0 still looks once, and one of 20 ms gives up after
  // the second slice, at about 32 ms.
  for (;;) {
    const int ready = WaitReadCondition(s, kReceivePollMs);
    if (ready < 0) return false;
    if (ready == 1) break;
    if (kit::platform::MonotonicMilliseconds() - start > timeout_ms) return false;
  }
  return ReceiveReady(s, data_buf, buf_size, count);
}

bool ReceiveReady(SocketHandle s, void* data_buf, int buf_size, int* count) {
  if (s == kInvalidSocket || data_buf == nullptr || buf_size <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET && data_buf!=NULL && buf_size>0");
  ssize_t received;
  do {
    received = recv(s, data_buf, static_cast<size_t>(buf_size), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    Trace(TraceTopic::kConnection, "recv() failed! Error code: %d\n", LastError());
    return false;
  }
  if (received == 0) {
    uint32_t address;
    unsigned port;
    char peer[64];
    if (GetPeerAddress(s, &address, &port, peer, sizeof(peer)))
      Trace(TraceTopic::kConnection, "Graceful disconnected from: %s\n", peer);
    return false;
  }
  if (count != nullptr) *count = static_cast<int>(received);
  return true;
}

int ReceiveWaiting(SocketHandle s, void* data_buf, int buf_size) {
  if (s == kInvalidSocket || data_buf == nullptr || buf_size <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET && data_buf!=NULL && buf_size>0");
  ssize_t received;
  do {
    received = recv(s, data_buf, static_cast<size_t>(buf_size), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  return received > 0 ? static_cast<int>(received) : 0;
}

bool Shutdown(SocketHandle s) {
  RequireSocket(s);
  return shutdown(s, SHUT_RDWR) == 0;
}

bool Close(SocketHandle s) {
  RequireSocket(s);
  // Shutdown acts on the connection, close only on this descriptor. A duplicate from
  // NObject::ShareSocket would outlive the close, but the shutdown ends the stream for its holder
  // too. close runs even if the shutdown failed, so the descriptor is not lost.
  const bool shut = Shutdown(s);
  const bool closed = close(s) == 0;
  return shut && closed;
}

bool GetPeerAddress(SocketHandle s, uint32_t* address, unsigned* port, char* text, int text_size) {
  RequireSocket(s);
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (address != nullptr) *address = ntohl(peer.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(peer.sin_port);
  if (text != nullptr && text_size > 0) {
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof(dotted));
    std::snprintf(text, static_cast<size_t>(text_size), "%s:%u", dotted, ntohs(peer.sin_port));
  }
  return true;
}

}  // namespace stravo::GSocket
