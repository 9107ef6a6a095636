/*
 * Plays the far end of TCP connections with plain blocking sockets, each wait bounded by poll.
 * Peer binds in its constructor, accepts on one thread and runs each conversation on another,
 * while lock_ guards what these threads share with the owner. Destruction shuts the sockets down
 * to wake the threads, joins them, and closes descriptors last. QueueFiller does the opposite job
 * and occupies a listener's queue with connects it leaves pending.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace channels_test {
namespace {

sockaddr_in address_of(const std::string& address, unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  return addr;
}

// Also true when the other side hung up, since poll reports that unasked; the recv that follows
// then tells data from a close.
bool readable(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, wait_ms) > 0;
}

}  // namespace

bool PeerSocket::ReadLine(std::string& line, int wait_ms) {
  line.clear();
  for (;;) {
    // The wait starts anew for each byte, so a slow line may take longer than wait_ms in total. On
    // false, `line` keeps the part that came.
    if (!readable(fd_, wait_ms)) return false;
    char c;
    if (recv(fd_, &c, 1, 0) != 1) return false;
    line.push_back(c);
    if (c == '\n') return true;
  }
}

std::string PeerSocket::ReadUntilClosed(int wait_ms, bool* closed) {
  std::string all;
  char buffer[4096];
  if (closed) *closed = false;
  while (readable(fd_, wait_ms)) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      // Set for an end of stream or a receive error; a wait that runs out leaves it false.
      if (closed) *closed = true;
      break;
    }
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

std::string PeerSocket::ReadOnce(int wait_ms) {
  char buffer[4096];
  if (!readable(fd_, wait_ms)) return {};
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void PeerSocket::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

bool PeerSocket::WaitForClose(int wait_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  char buffer[256];
  while (std::chrono::steady_clock::now() < end) {
    // Short slices keep the deadline checked, so the overshoot is about 20 ms; bytes that arrive
    // meanwhile are discarded.
    if (!readable(fd_, 20)) continue;
    if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

Peer::Peer(const std::string& address, unsigned short port, Conversation converse, bool accept)
    : converse_(std::move(converse)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = address_of(address, port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, accept ? 16 : 0) != 0)
    throw std::runtime_error("peer: cannot listen on " + address + ":" + std::to_string(port));
  if (accept) thread_ = std::thread([this] { Serve(); });
}

Peer::~Peer() {
  {
    // Flag and shutdowns share one lock hold: a connection accepted at this moment is either
    // already in sockets_ and shut down here, or Serve sees stopping_ and closes it.
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listener_, SHUT_RDWR);
  // The accept thread goes first, so conversations_ can't grow during the next loop. The lock is
  // released by now because Serve may need it to finish.
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : conversations_) t.join();
  for (int fd : sockets_) close(fd);
  close(listener_);
}

int Peer::connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

bool Peer::WaitForConnections(int count, int wait_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (connections() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Peer::Serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    const int number = ++connections_;
    sockets_.push_back(fd);
    conversations_.emplace_back([this, fd, number] {
      PeerSocket socket(fd, number);
      converse_(socket);
      // Only shut down, not closed: the client sees the end, while the number stays reserved until
      // the destructor, which still uses it.
      shutdown(fd, SHUT_RDWR);
    });
  }
}

QueueFiller::QueueFiller(const std::string& address, unsigned short port, int count) {
  sockaddr_in addr = address_of(address, port);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Non-blocking, so a connect that the full queue leaves unanswered doesn't stall the loop.
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockets_.push_back(fd);
  }
  // Gives the handshakes time to land in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

QueueFiller::~QueueFiller() {
  for (int fd : sockets_) close(fd);
}

}  // namespace channels_test
