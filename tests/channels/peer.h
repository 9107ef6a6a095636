#pragma once
// A scripted peer for the cases the simulated server does not stage: it
// listens on one port of a loopback address and runs a conversation on each
// connection it accepts, on a thread of its own.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace channels_test {

// What one accepted connection gives a conversation.
class PeerSocket {
 public:
  PeerSocket(int fd, int number) : fd_(fd), number_(number) {}
  // The connection's number, counted from 1 in the order of acceptance.
  int number() const { return number_; }
  // One line through its LF, line ending kept; false when the client left
  // or nothing came within the wait.
  bool ReadLine(std::string& line, int wait_ms = 2000);
  // Everything until the client closes (or the wait passes with no byte).
  std::string ReadUntilClosed(int wait_ms = 2000, bool* closed = nullptr);
  // One receive: what the first segment carried.
  std::string ReadOnce(int wait_ms = 2000);
  void Send(const std::string& bytes);
  // True when the client closes within the wait.
  bool WaitForClose(int wait_ms);

 private:
  int fd_;
  int number_;
};

class Peer {
 public:
  using Conversation = std::function<void(PeerSocket&)>;

  // backlog 0 and accept false: a listener that never accepts, whose queue
  // fills at once, so later connects hang.
  Peer(const std::string& address, unsigned short port, Conversation converse, bool accept = true);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int connections() const;
  // Waits until at least `count` connections were accepted.
  bool WaitForConnections(int count, int wait_ms = 2000) const;

 private:
  void Serve();

  int listener_ = -1;
  Conversation converse_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::thread> conversations_;
  std::vector<int> sockets_;
  int connections_ = 0;
  bool stopping_ = false;
};

// Fills the accept queue of a listener that never accepts: afterwards a
// connect to it gets no answer. The sockets close with the object.
class QueueFiller {
 public:
  QueueFiller(const std::string& address, unsigned short port, int count = 4);
  ~QueueFiller();

 private:
  std::vector<int> sockets_;
};

}  // namespace channels_test
