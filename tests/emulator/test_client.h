#pragma once
// A plain blocking TCP client for talking to the emulator in tests.
#include <chrono>
#include <cstdint>
#include <string>

namespace emulator::test {

// True when a TCP connection to address:port is accepted.
bool CanConnect(const std::string& address, uint16_t port);

class TestClient {
 public:
  TestClient(const std::string& address, uint16_t port);  // fails the test if it cannot connect
  ~TestClient();
  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes);
  // Through the next LF; empty on time-out or close.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // Exactly `count` bytes, or fewer on time-out or close.
  std::string ReadBytes(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Everything until the peer closes (or the time-out).
  std::string ReadUntilClosed(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  bool peer_closed() const { return closed_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace emulator::test
