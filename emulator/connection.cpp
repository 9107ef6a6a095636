/*
 * Moves bytes between a TCP socket and its callers. Reads share one buffer: Fill waits through
 * WaitReadable and appends what recv delivers, while ReadLine and ReadSome cut pieces off the
 * front, so the two can be mixed without losing bytes. Sends bypass that buffer. Waiting is done
 * in short poll slices with the shared stop flag checked in between.
 */
#include "emulator/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace emulator {
namespace {

constexpr int kPollSliceMs = 50;  // how often blocked reads look at the stop flag

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// Takes over the descriptor, which the destructor closes. The stop flag is held by reference and
// must outlive the connection.
Connection::Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    peer_ = AddressText(address);
  size = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    local_port_ = ntohs(address.sin_port);
}

Connection::~Connection() { Close(); }

int Connection::WaitReadable(std::chrono::milliseconds ms) {
  auto deadline = std::chrono::steady_clock::now() + ms;
  for (;;) {
    if (stopping_.load() || fd_ < 0) return -1;
    long slice = kPollSliceMs;
    if (ms.count() >= 0) {
      long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      // The last slice shrinks to the time left: a 120 ms wait polls for about 50, 50 and 20 ms. A
      // wait of 0 still polls once.
      slice = left < 0 ? 0 : left < slice ? left : slice;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(slice));
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0) return 1;
    if (ms.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

// True also covers a time-out with nothing added, so callers must look at the buffer or the clock
// again.
bool Connection::Fill(std::chrono::milliseconds ms) {
  if (eof_) return false;
  int ready = WaitReadable(ms);
  if (ready < 0) return false;
  if (ready == 0) return true;
  char chunk[4096];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    // Remembered, so later calls fail at once without touching the socket.
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

Connection::Read Connection::ReadLine(std::string& line, size_t limit,
                                      std::chrono::milliseconds timeout) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t lf = buffer_.find('\n');
    // The limit counts the LF: with a limit of 4, "abc\n" is a line, but "abcd\n" comes back as
    // too_long with "abcd", and the LF left behind reads as an empty line next.
    if (lf != std::string::npos && lf < limit) {
      line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      return Read::ok;
    }
    if (buffer_.size() >= limit) {
      line = buffer_.substr(0, limit);
      buffer_.erase(0, limit);
      return Read::too_long;
    }
    auto wait = timeout;
    if (timeout.count() >= 0) {
      // Recomputed on each pass, so a peer trickling single bytes cannot stretch the total wait.
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (wait.count() < 0) return Read::timeout;
    }
    if (!Fill(wait)) {
      line = buffer_;
      buffer_.clear();
      return Read::closed;
    }
    // A line completed right at the deadline is not reported as a time-out; the next pass picks it
    // up.
    if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline &&
        buffer_.find('\n') == std::string::npos)
      return Read::timeout;
  }
}

bool Connection::ReadSome(std::string& data, size_t limit, std::chrono::milliseconds timeout) {
  data.clear();
  if (buffer_.empty() && !Fill(timeout)) return false;
  size_t n = std::min(limit, buffer_.size());
  data = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return true;
}

bool Connection::Send(std::string_view data) {
  while (!data.empty()) {
    if (fd_ < 0 || stopping_.load()) return false;
    // Waits in slices so that a peer that stops reading cannot hold a
    // connection thread past Stop().
    pollfd p{fd_, POLLOUT, 0};
    int r = poll(&p, 1, kPollSliceMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    // Room for some bytes is not room for all, so the call must not block; a partial send drops
    // only what was taken and loops.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Connection::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Makes a second Close harmless, as when the destructor follows an explicit one, and makes later
  // waits and sends fail.
  fd_ = -1;
}

}  // namespace emulator
