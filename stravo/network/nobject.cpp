#include "network/nobject.h"

#include "foundation/exception.h"

namespace stravo {

NObject::NObject(int port) : socket_lock("NObject", true), port(port) {}

NObject::~NObject() noexcept(false) {
  if (Soc != GSocket::kInvalidSocket) RaiseRuntimeError(__FILE__, __LINE__, "Soc==INVALID_SOCKET");
}

int NObject::GetPort() { return port; }

void NObject::SetPort(int new_port) {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  port = new_port;
}

GSocket::SocketHandle NObject::GetSocket() {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  return Soc;
}

bool NObject::ReleaseSocket(GSocket::SocketHandle s) {
  if (s == GSocket::kInvalidSocket) RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET");
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  if (Soc != s) return false;
  Soc = GSocket::kInvalidSocket;
  return true;
}

}  // namespace stravo
