#pragma once
// A command-line peer on port 23 of its own loopback address that answers
// each command with a scripted reply: it takes the login line, answers
// "telnetswitch" with the mode line, records the command line and sends back
// exactly the bytes it was given (or nothing, or closes at once).
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace config_test {

class ScriptServer {
 public:
  enum class Action { Reply, Silent, Close };

  ScriptServer();  // listens on a fresh loopback address, port 23
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const std::string& address() const { return address_; }

  // What the next commands get: `reply` for Action::Reply.
  void Answer(std::string reply) { Script(Action::Reply, std::move(reply)); }
  void StaySilent() { Script(Action::Silent, {}); }
  void CloseAfterCommand() { Script(Action::Close, {}); }
  // Holds every reply back this long.
  void DelayReplies(int milliseconds);

  // Every connection accepted, and every command line received (without its
  // line ending), in order.
  int connections() const;
  std::vector<std::string> commands() const;
  std::vector<std::string> logins() const;

 private:
  void Script(Action action, std::string reply);
  void Serve();
  void Converse(int fd);

  std::string address_;
  int listener_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  Action action_ = Action::Reply;
  std::string reply_ = "OK\r\r\n";
  int delay_ms_ = 0;
  int connections_ = 0;
  std::vector<std::string> commands_;
  std::vector<std::string> logins_;
};

}  // namespace config_test
