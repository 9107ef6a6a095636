#pragma once
// NObject: one socket handle behind the "NObject" lock, and the TCP port to
// connect to. Whoever takes the socket out of the object closes it, once.
#include <atomic>

#include "foundation/semaphore.h"
#include "network/gsocket.h"

namespace stravo {

class NObject {
 public:
  explicit NObject(int port);
  // Destroying an object whose socket is still open is a program error.
  virtual ~NObject() noexcept(false);

  NObject(const NObject&) = delete;
  NObject& operator=(const NObject&) = delete;

  virtual int GetPort();
  virtual void SetPort(int port);

  GSocket::SocketHandle GetSocket();
  // True if s was the object's socket; it is then the caller's to close.
  bool ReleaseSocket(GSocket::SocketHandle s);

 protected:
  Semaphore socket_lock;
  GSocket::SocketHandle Soc = GSocket::kInvalidSocket;
  // Written under the lock, read without it.
  std::atomic<int> port;
};

}  // namespace stravo
