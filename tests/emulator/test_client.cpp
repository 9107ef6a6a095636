/*
 * Gives tests a TCP connection whose reads end at a deadline instead of blocking for good. Fill is
 * the one place that receives: it waits for data, appends it to a shared buffer and notes when the
 * connection is gone. The read methods call it until they have enough and take only their part
 * from the buffer, so text lines and binary data can be read in turn without losing bytes.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace emulator::test {

namespace {

int Connect(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool CanConnect(const std::string& address, uint16_t port) {
  int fd = Connect(address, port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TestClient::TestClient(const std::string& address, uint16_t port) : fd_(Connect(address, port)) {
  if (fd_ < 0) ADD_FAILURE() << "cannot connect to " << address << ":" << port;
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

void TestClient::Send(const std::string& bytes) {
  if (fd_ < 0) return;
  // MSG_NOSIGNAL turns a write to a closed connection into a failed check; otherwise SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

bool TestClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || closed_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  // Zero is an orderly close and a negative value an error; both count as closed, and later calls
  // return at once.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string TestClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      return line;
    }
    // A partial line stays in the buffer, so a later read can still complete it.
    if (!Fill(deadline)) return {};
  }
}

std::string TestClient::ReadBytes(size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.size() < count && Fill(deadline)) {
  }
  std::string out = buffer_.substr(0, count);
  buffer_.erase(0, out.size());
  return out;
}

std::string TestClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) {
  }
  std::string out;
  out.swap(buffer_);
  return out;
}

}  // namespace emulator::test
