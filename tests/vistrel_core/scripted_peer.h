#pragma once
// An in-process stand-in for the server's command line: it listens on its
// own loopback address, answers each connection from a script, and records
// every line it receives.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistrel::test {

// What the peer sends, and when. Texts are sent as they stand.
struct PeerScript {
  std::string on_connect;                      // right after accepting
  std::string after_switch = "SIMPLE MODE\r\n";  // after "telnetswitch\r\n"
  std::string after_command;                   // after the command line
  int command_delay_ms = 0;                    // pause before after_command
  bool close_after_command = false;            // close instead of waiting for the client
};

class ScriptedPeer {
 public:
  // Binds address:port at once; `scripts` are used one per connection, the
  // last one again for any further connection.
  ScriptedPeer(std::string address, unsigned short port, std::vector<PeerScript> scripts);
  ~ScriptedPeer();

  const std::string& Address() const { return address_; }
  bool Listening() const { return listener_ >= 0; }
  // Lines received on each connection, line ending included (waits until the
  // client has closed every connection accepted so far).
  std::vector<std::vector<std::string>> Connections();

 private:
  void Run();
  void Serve(int fd, const PeerScript& script, std::vector<std::string>& lines);

  std::string address_;
  std::vector<PeerScript> scripts_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::mutex lock_;
  std::vector<std::vector<std::string>> connections_;
  std::thread thread_;
};

}  // namespace vistrel::test
