/*
 * Plays a scripted server on a loopback address and records the lines it receives. A single thread
 * accepts connections one after another; Run picks the script for each and Serve plays it line by
 * line. The scripts and the recorded lines are shared with the test's thread under lock_. Both
 * loops poll for 20 ms at a time so that they notice stop_ soon.
 */
#include "command_line_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "loopback.h"

namespace kit::test {
namespace {

void SendText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error, which silently ends the sending.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string WithoutLineEnding(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

CommandLinePeer::CommandLinePeer() : CommandLinePeer(unique_loopback_address(), kPort, {}) {
  // The thread is already running here, so the script is changed through Answer, under the lock.
  Answer("OK\r\r\n");
}

CommandLinePeer::CommandLinePeer(std::string address, unsigned short port,
                                 std::vector<PeerScript> scripts)
    : address_(std::move(address)), scripts_(std::move(scripts)) {
  // scripts_ must never be empty: Answer and CloseAfterCommand use back(), and Run uses size() -
  // 1.
  if (scripts_.empty()) scripts_.emplace_back();
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener_, 8) != 0) {
    close(listener_);
    // Without a listener no thread starts, and the destructor has nothing to join or close.
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

CommandLinePeer::~CommandLinePeer() {
  stop_ = true;
  // The thread still polls the listener, so it has to end before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

void CommandLinePeer::Answer(std::string reply) {
  std::lock_guard<std::mutex> guard(lock_);
  // Keeps only the last script, which then serves every later connection; one already being served
  // goes on with its copy.
  scripts_ = {scripts_.back()};
  scripts_.back().after_command = std::move(reply);
  scripts_.back().close_after_command = false;
}

void CommandLinePeer::CloseAfterCommand() {
  std::lock_guard<std::mutex> guard(lock_);
  scripts_ = {scripts_.back()};
  scripts_.back().after_command.clear();
  scripts_.back().close_after_command = true;
}

void CommandLinePeer::DelayReplies(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  for (PeerScript& script : scripts_) script.command_delay_ms = milliseconds;
}

std::vector<std::vector<std::string>> CommandLinePeer::Connections() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits until no accepted connection is being served, but at most five seconds, so that lines
  // still arriving are included.
  while (open_.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

int CommandLinePeer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(connections_.size());
}

std::vector<std::string> CommandLinePeer::LinesAt(std::size_t position) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> lines;
  for (const auto& connection : connections_)
    if (connection.size() > position) lines.push_back(WithoutLineEnding(connection[position]));
  return lines;
}

std::vector<std::string> CommandLinePeer::Logins() const { return LinesAt(0); }
std::vector<std::string> CommandLinePeer::Commands() const { return LinesAt(2); }

void CommandLinePeer::Run() {
  std::size_t served = 0;
  while (!stop_) {
    pollfd item{listener_, POLLIN, 0};
    if (poll(&item, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++open_;
    PeerScript script;
    std::size_t index;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The last script repeats: with two scripts, connection 0 gets the first, and connections 1,
      // 2 and later get the second.
      script = scripts_[std::min(served, scripts_.size() - 1)];
      connections_.emplace_back();
      index = connections_.size() - 1;
    }
    Serve(fd, script, index);
    close(fd);
    --open_;
    ++served;
  }
}

void CommandLinePeer::Serve(int fd, const PeerScript& script, std::size_t index) {
  SendText(fd, script.on_connect);
  std::string line;
  std::size_t received = 0;
  // Line 0 is the login, line 1 "telnetswitch", line 2 the command.
  while (!stop_) {
    pollfd item{fd, POLLIN, 0};
    if (poll(&item, 1, 20) <= 0) continue;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n <= 0) return;
    line += byte;
    // Only complete lines are recorded; a rest without a newline is lost when the connection ends.
    if (byte != '\n') continue;
    bool is_switch = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      connections_[index].push_back(line);
      received = connections_[index].size();
      // The match includes the line ending. Any other second line gets no answer, and the third
      // still counts as the command.
      is_switch = received == 2 && line == "telnetswitch\r\n";
    }
    line.clear();
    if (is_switch) {
      SendText(fd, script.after_switch);
    } else if (received == 3) {
      // The lock is not held here, so the test can read the records during the delay.
      if (script.command_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.command_delay_ms));
      SendText(fd, script.after_command);
      // Returning makes Run close the connection. Otherwise further lines are recorded but not
      // answered.
      if (script.close_after_command) return;
    }
  }
}

}  // namespace kit::test
