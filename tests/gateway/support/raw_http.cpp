/*
 * Speaks HTTP/1.1 over a bare IPv4 TCP socket, so a test controls the exact bytes sent, the source
 * address and the receive buffer. The constructor connects in blocking mode and then makes the
 * socket non-blocking; Send, ReadStatus and Drain bound their waits with poll and a deadline.
 * ReadStatus keeps bytes beyond one answer in received_ for its next call, while Drain reads
 * straight from the socket and leaves received_ alone. A failed connect leaves fd_ at -1.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kit::gateway::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as forever. Fractions are cut off, so 0.9 ms
// left counts as none.
int Remaining(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// poll also reports errors and hangups as ready, so the caller learns of them from its next send
// or recv.
bool WaitFor(int fd, short events, Clock::time_point until) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, Remaining(until)) > 0;
}

}  // namespace

RawHttpConnection::RawHttpConnection(const std::string& host, int port, const std::string& source,
                                     int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connect, since TCP settles its window scaling during the handshake.
  if (receive_buffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (!source.empty()) {
    // The port stays 0, which lets the kernel pick a free one on the source address.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Without Nagle's delay, small pieces go out as the test sends them. O_NONBLOCK has to wait
  // until here: earlier, connect would return EINPROGRESS and be taken for a failure.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawHttpConnection::~RawHttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttpConnection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto until = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // sent_ counts what the kernel accepted, including the part sent before a Send that then
      // fails.
      sent_ += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!WaitFor(fd_, POLLOUT, until)) return false;
  }
  return true;
}

// Loops between parsing received_ and reading more, and returns 0 when no complete head arrives.
// The text of the answer is appended to *text, not assigned.
int RawHttpConnection::ReadStatus(std::chrono::milliseconds timeout, std::string* text) {
  const auto until = Clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    const std::size_t head_end = received_.find("\r\n\r\n");
    // A 100 Continue is not the answer.
    if (head_end != std::string::npos && received_.rfind("HTTP/1.1 100", 0) == 0) {
      if (text) *text += received_.substr(0, head_end + 4);
      received_.erase(0, head_end + 4);
      continue;
    }
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      // Only a match before the blank line counts, so a body containing the same words is ignored.
      // The 16 is the length of "Content-Length: ".
      const std::size_t field = received_.find("Content-Length: ");
      if (field != std::string::npos && field < head_end)
        length = std::strtoull(received_.c_str() + field + 16, nullptr, 10);
      // With head_end at 80 and a length of 20, the answer is whole at 104 bytes. Once time is up,
      // a partial body is accepted and the status still returned.
      if (received_.size() >= head_end + 4 + length || Remaining(until) == 0) {
        // This answer only: a pipelined one after it stays for the next call.
        const std::size_t whole = std::min(received_.size(), head_end + 4 + length);
        // The status code follows the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found"
        // gives 404.
        const int status = std::atoi(received_.c_str() + 9);
        if (text) *text += received_.substr(0, whole);
        received_.erase(0, whole);
        return status;
      }
    }
    if (fd_ < 0 || !WaitFor(fd_, POLLIN, until)) {
      if (head_end != std::string::npos) continue;  // the body ran out of time
      return 0;
    }
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (head_end == std::string::npos && received_.find("\r\n\r\n") == std::string::npos)
        return 0;
      // The connection ended before the announced body was complete; the head is there, so its
      // status counts.
      const int status = std::atoi(received_.c_str() + 9);
      if (text) *text += received_;
      received_.clear();
      return status;
    }
  }
}

// Discards what arrives and returns the byte count. closed becomes true on an end of stream or a
// read error, and stays false when time runs out.
std::size_t RawHttpConnection::Drain(std::chrono::milliseconds timeout, bool& closed) {
  closed = false;
  const auto until = Clock::now() + timeout;
  std::size_t total = 0;
  char buffer[65536];
  while (fd_ >= 0 && WaitFor(fd_, POLLIN, until)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      closed = true;
      break;
    }
  }
  return total;
}

bool RawHttpConnection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    bool closed = false;
    // Each pass gets only the time left, so the repeated calls share one deadline.
    Drain(std::chrono::milliseconds(Remaining(until)), closed);
    if (closed) return true;
    if (Remaining(until) == 0) return false;
  }
}

TimedReply TimedGet(const std::string& host, int port, const std::string& path,
                    const std::string& authorization, std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  TimedReply reply;
  RawHttpConnection c(host, port);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "\r\n";
  // Sending and reading each get the full timeout, so the measured time, which includes
  // connecting, can exceed it.
  if (c.Send(request, timeout)) reply.status = c.ReadStatus(timeout);
  reply.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return reply;
}

}  // namespace kit::gateway::test
