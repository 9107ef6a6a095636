#pragma once
// The TCP connection of the command line, the event channel and the RS485
// bridge: a socket handle (-1 or 0: none) and the few operations they need.
// Receives take one byte per call; the connection is reset (linger 0) when
// it closes.
#include <atomic>

namespace vistrel {

class TcpLink {
 public:
  // The connect wait; tests may pass a shorter one.
  static constexpr int kConnectWaitMs = 2000;

  TcpLink() = default;
  ~TcpLink() { Close(); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Opens a connection to a dotted IPv4 address (no name lookup) within the
  // wait; a refused or unreachable peer fails at once.
  bool ConnectTimed(const char* address, unsigned short port, int waitMs = kConnectWaitMs);
  // The send time-out in milliseconds (negative: 0, no time-out); nothing
  // without a socket.
  void SetSendTimeout(int milliseconds);
  // Wakes any thread blocked in a receive on this link (it sees the
  // connection end) and keeps the handle; Close releases it. A link that
  // another thread receives on is shut down, the thread joined, then closed.
  void Shutdown();
  // Closes the socket if there is one (a thread blocked in a receive wakes)
  // and forgets the handle.
  void Close();

  // One send; true when at least one byte was accepted.
  bool SendOnce(const char* data, int length);
  // One receive; `count` gets its result (0 peer closed, -1 error or
  // time-out); true when at least one byte arrived.
  bool ReceiveOnce(char* buffer, int capacity, int* count);
  // Bytes up to and including the first LF, then a terminator. Fails when a
  // receive fails or the line would exceed `capacity` bytes (the buffer
  // needs capacity + 1).
  bool ReceiveLine(char* buffer, int capacity);
  // As ReceiveLine, but bytes before the first 'M', 'H', 'V' or 'G' are
  // dropped.
  bool ReceiveMarkedLine(char* buffer, int capacity);
  // Every byte until the peer closes or a receive fails, then a terminator;
  // `count` gets the number stored. Fails only when the bytes would exceed
  // `capacity`.
  bool ReceiveUntilClosed(char* buffer, int capacity, int* count);

  bool IsOpen() const;
  int Handle() const { return handle_.load(); }

 private:
  // One byte; false when the peer closed or the receive failed.
  bool ReceiveByte(char* byte);
  bool StoreLine(char* buffer, int capacity, bool skipToMark);

  std::atomic<int> handle_{-1};
};

}  // namespace vistrel
