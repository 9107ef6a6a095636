#pragma once
// NObject: one socket handle behind the "NObject" lock, and the TCP port to
// connect to. Whoever takes the socket out of the object closes it, once.
#include <atomic>
#include <cstdint>

#include "foundation/semaphore.h"
#include "network/gsocket.h"

namespace stravo {

class NObject {
 public:
  explicit NObject(int port);
  // Destroying an object whose socket is still open is a program error: it
  // is logged and the socket closed.
  virtual ~NObject();

  NObject(const NObject&) = delete;
  NObject& operator=(const NObject&) = delete;

  virtual int GetPort();
  virtual void SetPort(int port);

  GSocket::SocketHandle GetSocket();
  // True if s was the object's socket; it is then the caller's to close.
  bool ReleaseSocket(GSocket::SocketHandle s);

  // For a thread that polls and reads the socket while other threads may
  // close it: a duplicate of the open socket, which stays a valid handle of
  // the same connection until its holder closes it, so the descriptor
  // number cannot be reused for some other file under the thread's feet.
  // The generation names this one connection of the object.
  struct SharedSocket {
    GSocket::SocketHandle socket = GSocket::kInvalidSocket;     // the object's own
    GSocket::SocketHandle duplicate = GSocket::kInvalidSocket;  // the caller's to close
    uint64_t generation = 0;
  };
  SharedSocket ShareSocket();
  uint64_t SocketGeneration();
  // ReleaseSocket that also requires the connection to be the same one.
  bool ReleaseSocket(const SharedSocket& shared);

 protected:
  Semaphore socket_lock;
  GSocket::SocketHandle Soc = GSocket::kInvalidSocket;
  uint64_t socket_generation = 0;  // counts the sockets stored in Soc
  // Written under the lock, read without it.
  std::atomic<int> port;
};

}  // namespace stravo
