/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which reads
 * the client's first bytes to tell a stream request from a login line. A stream connection is
 * queued for the test to take with NextStream, while a login is answered from the script. Reading
 * goes on until the client closes, so the test can inspect or wait for bytes at any time. Each
 * connection's mutex guards its received bytes, and the peer's mutex guards the queue, counters
 * and thread list.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "loopback.h"

namespace stravo_test {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 80;
constexpr auto kChunkGap = 30ms;
// The length is given because the request ends in a NUL byte, which a view built from the bare
// literal would drop: 25 characters plus the NUL make 26.
constexpr std::string_view kStreamRequest{"GET /vdata.v HTTP/1.1\r\n\r\n\0", 26};
constexpr std::string_view kMacQuery = "net show mac\r\n";

sockaddr_in LoopbackSocketAddress(const std::string& address) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(kPort);
  inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr);
  return socket_address;
}

}  // namespace

PeerConnection::PeerConnection(int fd) : fd(fd) {}

PeerConnection::~PeerConnection() {
  if (fd >= 0) close(fd);
}

// send may take only part of the bytes, so the rest is sent again until none is left. MSG_NOSIGNAL
// turns a write to a closed connection into a false return instead of a SIGPIPE that would end the
// test process.
bool PeerConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void PeerConnection::Close() {
  // shutdown wakes a thread blocked in recv and leaves the descriptor open for it; the destructor
  // closes it later.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// A close with a zero linger time sends a reset instead of the end of the
// stream.
void PeerConnection::Reset() {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  close(fd);
  std::lock_guard lock(mutex);
  // Keeps the destructor from closing a descriptor number that may by then belong to another
  // connection.
  fd = -1;
  client_closed = true;
  changed.notify_all();
}

std::string PeerConnection::Received() {
  std::lock_guard lock(mutex);
  return received;
}

bool PeerConnection::WaitReceived(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // A close also ends the wait, so the size is checked again: with n = 26 and a client that closes
  // after 10 bytes, the result is false without waiting out the timeout.
  return changed.wait_for(lock, timeout, [&] { return received.size() >= n || client_closed; }) &&
         received.size() >= n;
}

bool PeerConnection::WaitClientClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return client_closed; });
}

bool PeerConnection::ReadSome() {
  char buffer[4096];
  // recv blocks outside the lock, so Received and the waits stay usable meanwhile.
  const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
  std::lock_guard lock(mutex);
  if (got <= 0)
    client_closed = true;
  else
    received.append(buffer, static_cast<size_t>(got));
  changed.notify_all();
  return got > 0;
}

// n counts from the start of the connection, so bytes that came in before the call count too.
bool PeerConnection::ReadUntilSize(size_t n) {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (received.size() >= n) return true;
    }
    if (!ReadSome()) return false;
  }
}

void PeerConnection::ReadUntilClosed() {
  while (ReadSome()) {
  }
}

ScriptedPeer::ScriptedPeer(LoginScript login_script)
    : script(std::move(login_script)), address_(kit::test::unique_loopback_address()) {
  Listen();
  if (listener < 0) throw std::runtime_error("scripted peer cannot listen on " + address_ + ":80");
  acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() {
  stopping = true;
  // The acceptor goes first, since it adds to connections and threads. Closing the connections
  // then ends their blocked reads, and the last joins run without the mutex because Serve may
  // still need it.
  acceptor.join();
  if (listener >= 0) close(listener);
  {
    std::lock_guard lock(mutex);
    for (auto& connection : connections) connection->Close();
  }
  for (auto& thread : threads) thread.join();
}

void ScriptedPeer::Listen() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const sockaddr_in socket_address = LoopbackSocketAddress(address_);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&socket_address), sizeof(socket_address)) !=
          0 ||
      listen(listener, 16) != 0) {
    close(listener);
    listener = -1;
  }
  listening = listener >= 0;
}

void ScriptedPeer::SetRefusing(bool refuse) {
  refusing = refuse;
  while (listening == refuse) std::this_thread::sleep_for(1ms);
}

// The listener is closed and opened again here only, so that the poll below
// never sees it change.
void ScriptedPeer::AcceptLoop() {
  while (!stopping) {
    if (refusing && listener >= 0) {
      close(listener);
      listener = -1;
      listening = false;
    } else if (!refusing && listener < 0) {
      Listen();
    }
    if (listener < 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    pollfd entry{listener, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping and refusing even when no client connects.
    if (poll(&entry, 1, 20) <= 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto connection = std::make_shared<PeerConnection>(fd);
    std::lock_guard lock(mutex);
    connections.push_back(connection);
    threads.emplace_back([this, connection] { Serve(connection); });
  }
}

// The client speaks first on both kinds of connection: the login line on a
// command connection, the stream request on a data connection.
void ScriptedPeer::Serve(std::shared_ptr<PeerConnection> connection) {
  while (connection->ReadSome()) {
    const std::string so_far = connection->Received();
    // The request may arrive in pieces. With only "GET /vdata.v" read, 12 bytes, neither branch
    // applies and the loop reads on.
    if (so_far.size() >= kStreamRequest.size() &&
        so_far.compare(0, 4, kStreamRequest.substr(0, 4)) == 0) {
      std::lock_guard lock(mutex);
      ++stream_count;
      // A reset stream is counted but never queued, so NextStream does not return it.
      if (script.reset_streams) {
        connection->Reset();
        return;
      }
      streams.push_back(connection);
      changed.notify_all();
      break;
    }
    if (so_far.find("\r\n") != std::string::npos && so_far.compare(0, 4, "GET ") != 0) {
      ServeLogin(connection);
      break;
    }
  }
  connection->ReadUntilClosed();
}

void ScriptedPeer::ServeLogin(const std::shared_ptr<PeerConnection>& connection) {
  {
    std::lock_guard lock(mutex);
    ++command_count;
    last_login = connection;
  }
  const auto send_in_pieces = [&](const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces) {
      connection->Send(piece);
      std::this_thread::sleep_for(kChunkGap);
    }
  };
  switch (script.after_login_line) {
    case LoginScript::AfterLoginLine::kClose: connection->Close(); return;
    case LoginScript::AfterLoginLine::kSilent: return;
    case LoginScript::AfterLoginLine::kReply: break;
  }
  // Serve calls this only once a line end has come, so find succeeds. A login line of 10 bytes
  // with its line end makes the wait below run to 10 + 14 = 24 bytes in all.
  const size_t login_line_size = connection->Received().find("\r\n") + 2;
  send_in_pieces(script.login_reply);
  if (!connection->ReadUntilSize(login_line_size + kMacQuery.size())) return;
  send_in_pieces(script.mac_reply);
}

std::shared_ptr<PeerConnection> ScriptedPeer::NextStream(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // A zero timeout still checks the queue once, which lets a test drain leftover streams without
  // waiting.
  if (!changed.wait_for(lock, timeout, [&] { return !streams.empty(); })) return nullptr;
  auto stream = streams.front();
  streams.pop_front();
  return stream;
}

std::string ScriptedPeer::LoginBytes() {
  std::lock_guard lock(mutex);
  return last_login ? last_login->Received() : std::string();
}

int ScriptedPeer::StreamConnections() {
  std::lock_guard lock(mutex);
  return stream_count;
}

int ScriptedPeer::CommandConnections() {
  std::lock_guard lock(mutex);
  return command_count;
}

std::string SilentLoopbackAddress() { return kit::test::unique_loopback_address(); }

}  // namespace stravo_test
