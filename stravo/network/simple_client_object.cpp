#include "network/simple_client_object.h"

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

bool SimpleClientObject::Send(const void* buffer, int length) {
  const GSocket::SocketHandle s = GetSocket();
  if (s == GSocket::kInvalidSocket) return false;
  if (GSocket::Send(s, buffer, length)) {
    TouchActivity();
    return true;
  }
  DropSocket(s);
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
  last_activity.store(kernel::MonotonicMilliseconds(), std::memory_order_relaxed);
}

}  // namespace stravo
