#pragma once
// An in-process stand-in for the video server's port 80, on a loopback
// address of its own: it answers the login exchange as a script says and
// hands every stream connection (once its request has come) to the test,
// which then sends the reply header and packets it composes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stravo_test {

// What the peer does on a command (login) connection.
struct LoginScript {
  enum class AfterLoginLine {
    kReply,  // answer the login line and the MAC query
    kClose,  // close the connection
    kSilent  // say nothing, keep the connection open
  };
  AfterLoginLine after_login_line = AfterLoginLine::kReply;
  // Each reply goes out in these pieces, a short pause between them.
  std::vector<std::string> login_reply = {"OK\r\n"};
  std::vector<std::string> mac_reply = {"00-0A-0B-0C-0D-0E\r\n"};
  // Reset every stream connection as soon as its request has come.
  bool reset_streams = false;
};

// One accepted connection, seen from the peer's side.
class PeerConnection {
 public:
  explicit PeerConnection(int fd);
  ~PeerConnection();

  bool Send(std::string_view bytes);
  // Closes the peer's side (the client sees the end of the stream).
  void Close();
  // Aborts the connection (the client's next read fails); only the thread
  // that reads the connection may call it.
  void Reset();

  // Every byte the client has sent so far.
  std::string Received();
  // Waits until the client has sent at least n bytes.
  bool WaitReceived(size_t n, std::chrono::milliseconds timeout);
  // Waits until the client has closed its side.
  bool WaitClientClosed(std::chrono::milliseconds timeout);

  // Reads until n bytes have come in all; false if the client closed first.
  bool ReadUntilSize(size_t n);
  // Reads until the client closes (or Close); run by the peer's thread.
  void ReadUntilClosed();

 private:
  friend class ScriptedPeer;
  bool ReadSome();

  std::atomic<int> fd;  // -1 once Reset has closed it
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  bool client_closed = false;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(LoginScript script = {});
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& address() const { return address_; }

  // The next stream connection whose 26-byte request has arrived, or null.
  std::shared_ptr<PeerConnection> NextStream(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Bytes received on the latest command connection.
  std::string LoginBytes();
  int StreamConnections();
  int CommandConnections();
  // Stops listening (connects are refused) or listens again on the same
  // address; returns once that is so.
  void SetRefusing(bool refusing);

 private:
  void Listen();
  void AcceptLoop();
  void Serve(std::shared_ptr<PeerConnection> connection);
  void ServeLogin(const std::shared_ptr<PeerConnection>& connection);

  LoginScript script;
  std::string address_;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> refusing{false};
  std::atomic<bool> listening{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<PeerConnection>> streams;
  std::vector<std::shared_ptr<PeerConnection>> connections;
  std::shared_ptr<PeerConnection> last_login;
  int stream_count = 0;
  int command_count = 0;
  std::vector<std::thread> threads;
  std::thread acceptor;
};

// An address in 127.0.0.0/8 on which nothing listens.
std::string SilentLoopbackAddress();

}  // namespace stravo_test
