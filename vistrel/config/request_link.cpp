#include "config/request_link.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "config/tcp_socket.h"

namespace vistrel {

bool RequestLink::Connect(const char* address, unsigned short port, int waitSeconds) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  SetHandle(fd);
  bool ok = detail::SetTimeoutOption(handle_, SO_SNDTIMEO, kSocketTimeoutMs) &&
            detail::SetTimeoutOption(handle_, SO_RCVTIMEO, kSocketTimeoutMs);
  if (ok) {
    const int on = 1;
    debug_granted_ = setsockopt(handle_, SOL_SOCKET, SO_DEBUG, &on, sizeof on) == 0;
    // Linux grants the debug option only with CAP_NET_ADMIN; a refusal for
    // lack of privilege is not a reason to give up the request.
    ok = debug_granted_ || errno == EACCES || errno == EPERM;
  }
  ok = ok && SetBlocking(false) && detail::StartConnect(handle_, address, port);
  // Shutting down a socket that is not connecting yet does nothing, so an
  // interrupt that came before the connect started is caught here; one that
  // comes later aborts the connect.
  ok = ok && !Interrupted() &&
       detail::AwaitConnect(handle_, waitSeconds < 0 ? 0 : waitSeconds * 1000) &&
       SetBlocking(true) && !Interrupted();
  if (!ok) Close();
  return ok;
}

bool RequestLink::SetBlocking(bool blocking) {
  blocking_ = blocking;
  return IsOpen() && detail::SetNonBlocking(handle_, !blocking);
}

bool RequestLink::SendAll(const char* data, int length) {
  if (!IsOpen() || data == nullptr || length <= 0) return false;
  if (blocking_) {
    ssize_t sent;
    do {
      sent = send(handle_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent > 0;
  }
  int done = 0;
  while (done < length) {
    const ssize_t sent =
        send(handle_, data + done, static_cast<std::size_t>(length - done), MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<int>(sent);
    } else if (sent == 0 || errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Wait for room instead of spinning; a peer that takes nothing for a
      // whole send time-out ends the request.
      pollfd item{handle_, POLLOUT, 0};
      const int ready = poll(&item, 1, kSocketTimeoutMs);
      if (ready == 0) return false;
      if (ready < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool RequestLink::Close() {
  const int fd = handle_;
  if (fd != -1) {
    SetHandle(-1);
    if (fd != 0) close(fd);
  }
  return true;
}

void RequestLink::SetHandle(int handle) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  handle_ = handle;
}

bool RequestLink::Interrupted() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  return interrupted_;
}

void RequestLink::Interrupt() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  interrupted_ = true;
  const int fd = handle_;
  if (fd != -1 && fd != 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace vistrel
