/*
 * Runs a small line server on one background thread: the constructor binds and starts it, Run
 * accepts connections one after another, and Serve answers each from its script. Received lines
 * are collected locally and stored under the lock when the connection ends. The open_ counter
 * tells Connections when that has happened, and stop_ ends both loops.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vistrel::test {
namespace {

// A send may take only part of the text, so the loop continues from where it stopped. A client
// that has gone ends it silently.
void SendText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::string address, unsigned short port, std::vector<PeerScript> scripts)
    : address_(std::move(address)), scripts_(std::move(scripts)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
  // After a failure no thread is started and Listening() reports false. On success the thread
  // starts last, once the listener it polls is ready.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener_, 8) != 0) {
    close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

// The listener is closed only after the join, because Run still polls it until it sees the stop.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::vector<std::vector<std::string>> ScriptedPeer::Connections() {
  // After five seconds the wait gives up, and a connection still being served then shows as an
  // empty entry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (open_.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

void ScriptedPeer::Run() {
  std::size_t served = 0;
  while (!stop_) {
    pollfd item{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop look at stop_ even when nobody connects.
    if (poll(&item, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++open_;
    // With two scripts the third connection has served = 2 and gets min(2, 1) = 1, the last one
    // again. The list must hold at least one script.
    const PeerScript& script = scripts_[std::min(served, scripts_.size() - 1)];
    std::size_t index;
    {
      std::lock_guard<std::mutex> guard(lock_);
      connections_.emplace_back();
      index = connections_.size() - 1;
    }
    std::vector<std::string> lines;
    Serve(fd, script, lines);
    close(fd);
    {
      std::lock_guard<std::mutex> guard(lock_);
      connections_[index] = std::move(lines);
    }
    // Lowering the counter after the lines are stored means that zero guarantees complete records.
    --open_;
    ++served;
  }
}

void ScriptedPeer::Serve(int fd, const PeerScript& script, std::vector<std::string>& lines) {
  SendText(fd, script.on_connect);
  std::string line;
  // Line 0 is the login, line 1 "telnetswitch", line 2 the command.
  while (!stop_) {
    pollfd item{fd, POLLIN, 0};
    if (poll(&item, 1, 20) <= 0) continue;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n <= 0) return;
    line += byte;
    if (byte != '\n') continue;
    lines.push_back(line);
    line.clear();
    // The login gets no answer, and the third line gets its reply whatever it says. Later lines
    // are only recorded.
    if (lines.size() == 2 && lines[1] == "telnetswitch\r\n") {
      SendText(fd, script.after_switch);
    } else if (lines.size() == 3) {
      if (script.command_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.command_delay_ms));
      SendText(fd, script.after_command);
      if (script.close_after_command) return;
    }
  }
}

}  // namespace vistrel::test
