/*
 * Runs one background thread that accepts connections one after another and walks each through a
 * fixed exchange: login line, mode switch, one command, scripted outcome. Test threads set the
 * outcome and read the recordings under a mutex that is not held during socket calls. The outcome
 * is sampled when the command line arrives, so script it before the client sends. A second client
 * waits in the listen queue until the first conversation ends.
 */
#include "script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "loopback.h"

namespace config_test {

namespace {

// One line through its LF, without the line ending; false when the peer left.
bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  while (true) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n <= 0) return false;
    if (c == '\n') break;
    line.push_back(c);
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a departed peer
    // into an error return instead of a SIGPIPE.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

ScriptServer::ScriptServer() : address_(kit::test::unique_loopback_address()) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(23);
  inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0)
    throw std::runtime_error("script server: cannot listen on " + address_ + ":23");
  thread_ = std::thread([this] { Serve(); });
}

ScriptServer::~ScriptServer() {
  // Shutting the listener down wakes the blocked accept, which ends Serve. The join also waits for
  // a conversation in progress, so clients must have closed their end.
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  thread_.join();
}

void ScriptServer::Script(Action action, std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  action_ = action;
  reply_ = std::move(reply);
}

void ScriptServer::DelayReplies(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ms_ = milliseconds;
}

int ScriptServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<std::string> ScriptServer::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> ScriptServer::logins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

void ScriptServer::Serve() {
  while (true) {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    Converse(fd);
    close(fd);
  }
}

void ScriptServer::Converse(int fd) {
  std::string line;
  if (!read_line(fd, line)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logins_.push_back(line);
  }
  if (!read_line(fd, line) || line != "telnetswitch") return;
  send_all(fd, "SIMPLE MODE\r\n");
  if (!read_line(fd, line)) return;

  Action action;
  std::string reply;
  int delay_ms;
  {
    // One lock covers all three copies, so an action is not paired with another script's reply.
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(line);
    action = action_;
    reply = reply_;
    delay_ms = delay_ms_;
  }
  // The delay precedes the action check, so it also postpones a Close.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  if (action == Action::Close) return;
  if (action == Action::Reply) send_all(fd, reply);
  // Stay until the client has closed its end.
  char byte;
  while (recv(fd, &byte, 1, 0) > 0) {
  }
}

}  // namespace config_test
