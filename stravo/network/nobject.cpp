/*
 * Keeps one socket handle that several threads share and settles who closes it. Taking the socket
 * out clears Soc under the lock, so of two threads that release the same connection only one gets
 * true. A reader works on a duplicate from ShareSocket and hands the same record back to
 * ReleaseSocket when the connection fails.
 */
#include "network/nobject.h"

#include <fcntl.h>

#include "foundation/exception.h"

namespace stravo {

NObject::NObject(int port) : socket_lock("NObject", true), port(port) {}

// A destructor cannot hand an exception to anyone: the error is logged (by
// constructing it) and the socket closed, so the descriptor is not lost.
NObject::~NObject() {
  if (Soc == GSocket::kInvalidSocket) return;
  const RuntimeError error(__FILE__, __LINE__, "Soc==INVALID_SOCKET");
  GSocket::Close(Soc);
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

NObject::SharedSocket NObject::ShareSocket() {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  SharedSocket shared;
  if (Soc == GSocket::kInvalidSocket) return shared;
  // Duplicated under the lock, so no thread that takes the lock to close Soc can do so between the
  // check and this call.
  shared.duplicate = fcntl(Soc, F_DUPFD_CLOEXEC, 0);
  if (shared.duplicate < 0) {
    shared.duplicate = GSocket::kInvalidSocket;
    return shared;
  }
  shared.socket = Soc;
  shared.generation = socket_generation;
  return shared;
}

uint64_t NObject::SocketGeneration() {
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  return socket_generation;
}

bool NObject::ReleaseSocket(const SharedSocket& shared) {
  if (shared.socket == GSocket::kInvalidSocket)
    RaiseRuntimeError(__FILE__, __LINE__, "s!=INVALID_SOCKET");
  SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
  // The system reuses descriptor numbers: after a reconnect Soc may be 7 again, but with
  // generation 4 instead of 3. The number alone would let a late thread take the new connection.
  if (Soc != shared.socket || socket_generation != shared.generation) return false;
  Soc = GSocket::kInvalidSocket;
  return true;
}

}  // namespace stravo
