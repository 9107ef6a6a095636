#pragma once
// SimpleClientObject: the base of every connection of the library: connect,
// disconnect, send, and the two notification hooks that the command
// connection and the data stream override.
#include <atomic>
#include <cstdint>

#include "network/nobject.h"

namespace stravo {

class SimpleClientObject : public NObject {
 public:
  static constexpr int kServerNameSize = 300;

  explicit SimpleClientObject(int port);

  // Connects to server (dotted address or host name) on the object's port;
  // an open connection is closed first.
  virtual bool Connect(const char* server);
  // Closes the connection and runs DisconnectionHandler(false); false if
  // none was open.
  virtual bool Disconnect();
  virtual bool IsConnected();
  virtual bool IsConnecting();
  virtual void ConnectionHandler();
  // by_error: a failed send or receive closed the socket, not Disconnect.
  virtual void DisconnectionHandler(bool by_error);

  // Closes an open socket without running any handler.
  bool CloseSocket();
  bool Send(const void* buffer, int length);

  // The address of the last successful Connect.
  void CopyServerName(char* text, int size);
  // Monotonic milliseconds of the last connect, send, receive or disconnect.
  int64_t LastActivity() const { return last_activity.load(std::memory_order_relaxed); }

 protected:
  // Closes s and notifies the handler if s was still ours: the path of a
  // failed send, receive or poll.
  void DropSocket(GSocket::SocketHandle s);
  void DropSocket(const SharedSocket& shared);
  void TouchActivity();
  // Stores s as the connection if none is open; false leaves s to the caller.
  bool AdoptSocket(GSocket::SocketHandle s);

  char server_name[kServerNameSize] = {};  // written under the socket lock
  std::atomic<int64_t> last_activity{0};
  std::atomic<int32_t> connecting{0};
};

}  // namespace stravo
