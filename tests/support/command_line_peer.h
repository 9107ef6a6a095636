#pragma once
// An in-process stand-in for the server's command line on port 23 of its own
// loopback address. It serves connections one at a time, each from a script
// (what it sends after accepting, after "telnetswitch", after the command
// line, and when), and records every line it receives. Tests either give
// the scripts up front or change the script of the next connections as they
// go (Answer, StaySilent, ...).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit::test {

// What the peer sends, and when. Texts are sent as they stand.
struct PeerScript {
  std::string on_connect;                        // right after accepting
  std::string after_switch = "SIMPLE MODE\r\n";  // after "telnetswitch\r\n"
  std::string after_command;                     // after the command line
  int command_delay_ms = 0;                      // pause before after_command
  bool close_after_command = false;              // close instead of waiting for the client
};

class CommandLinePeer {
 public:
  static constexpr unsigned short kPort = 23;

  // On a fresh loopback address, answering every command "OK\r\r\n".
  CommandLinePeer();
  // Binds address:port at once; `scripts` are used one per connection, the
  // last one again for any further connection.
  CommandLinePeer(std::string address, unsigned short port, std::vector<PeerScript> scripts);
  ~CommandLinePeer();
  CommandLinePeer(const CommandLinePeer&) = delete;
  CommandLinePeer& operator=(const CommandLinePeer&) = delete;

  const std::string& Address() const { return address_; }
  bool Listening() const { return listener_ >= 0; }

  // The script of every further connection, changed in place.
  void Answer(std::string reply);
  void StaySilent() { Answer({}); }
  void CloseAfterCommand();
  void DelayReplies(int milliseconds);

  // Lines received on each connection, line ending included (waits until the
  // client has closed every connection accepted so far).
  std::vector<std::vector<std::string>> Connections();
  // Without waiting: connections accepted so far, and their login lines and
  // command lines (the lines after "telnetswitch") without line endings.
  int ConnectionCount() const;
  std::vector<std::string> Logins() const;
  std::vector<std::string> Commands() const;

 private:
  void Run();
  void Serve(int fd, const PeerScript& script, std::size_t index);
  std::vector<std::string> LinesAt(std::size_t position) const;

  std::string address_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  mutable std::mutex lock_;
  std::vector<PeerScript> scripts_;
  std::vector<std::vector<std::string>> connections_;
  std::thread thread_;
};

}  // namespace kit::test
