#include "network/simple_client_object.h"

#include <unistd.h>

#include "foundation/strings.h"
#include "kernel/clocks.h"

namespace stravo {

SimpleClientObject::SimpleClientObject(int port) : NObject(port) {}

bool SimpleClientObject::Connect(const char* server) {
  if (!IsConnecting() && IsConnected()) Disconnect();
  if (server == nullptr || server[0] == '\0') return false;

  connecting.store(1);
  const GSocket::SocketHandle s = GSocket::Connect(server, GetPort());
  if (s == GSocket::kInvalidSocket) {
    connecting.store(0);
    return false;
  }
  {
    SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
    Soc = s;
    ++socket_generation;
    // Under the lock too: the receive thread reads the name to reconnect.
    if (server != server_name) StrCopy(server_name, server, kServerNameSize);
  }
  connecting.store(0);
  ConnectionHandler();
  return true;
}

bool SimpleClientObject::AdoptSocket(GSocket::SocketHandle s) {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  if (Soc != GSocket::kInvalidSocket) return false;
  Soc = s;
  ++socket_generation;
  return true;
}

void SimpleClientObject::CopyServerName(char* text, int size) {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  StrCopy(text, server_name, size);
}

bool SimpleClientObject::Disconnect() {
  if (!CloseSocket()) return false;
  DisconnectionHandler(false);
  return true;
}

bool SimpleClientObject::IsConnected() { return GetSocket() != GSocket::kInvalidSocket; }

bool SimpleClientObject::IsConnecting() { return connecting.load() != 0; }

void SimpleClientObject::ConnectionHandler() { TouchActivity(); }

void SimpleClientObject::DisconnectionHandler(bool) { TouchActivity(); }

bool SimpleClientObject::CloseSocket() {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  if (Soc == GSocket::kInvalidSocket) return false;
  GSocket::Close(Soc);
  Soc = GSocket::kInvalidSocket;
  return true;
}

// Sent through a duplicate of the socket: another thread may close the
// object's socket during the send (the receive thread after a corrupt
// stream, a host's disconnect), and its number must not come to name some
// other file meanwhile.
bool SimpleClientObject::Send(const void* buffer, int length) {
  const SharedSocket shared = ShareSocket();
  if (shared.duplicate == GSocket::kInvalidSocket) return false;
  const bool sent = GSocket::Send(shared.duplicate, buffer, length);
  close(shared.duplicate);
  if (sent) {
    TouchActivity();
    return true;
  }
  DropSocket(shared);
  return false;
}

void SimpleClientObject::DropSocket(GSocket::SocketHandle s) {
  if (!ReleaseSocket(s)) return;
  GSocket::Close(s);
  DisconnectionHandler(true);
}

void SimpleClientObject::DropSocket(const SharedSocket& shared) {
  if (!ReleaseSocket(shared)) return;
  GSocket::Close(shared.socket);
  DisconnectionHandler(true);
}

void SimpleClientObject::TouchActivity() {
  last_activity.store(kit::platform::MonotonicMilliseconds(), std::memory_order_relaxed);
}

}  // namespace stravo
