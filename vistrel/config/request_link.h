#pragma once
// The connection kind of the PTZ request worker: one request per fresh
// connection, 15 s send and receive time-outs, a bounded connect wait.
// Another thread may interrupt the link; everything else belongs to the
// thread that owns it.
#include <atomic>
#include <mutex>

namespace vistrel {

class RequestLink {
 public:
  static constexpr int kSocketTimeoutMs = 15000;

  RequestLink() = default;
  ~RequestLink() { Close(); }
  RequestLink(const RequestLink&) = delete;
  RequestLink& operator=(const RequestLink&) = delete;

  // Connects to a dotted IPv4 address within waitSeconds and leaves the
  // socket in blocking mode. The socket-level debug option is asked for as
  // well; where the system reserves it for privileged processes, its refusal
  // does not fail the connect.
  bool Connect(const char* address, unsigned short port, int waitSeconds);
  // Records the mode and switches the socket's non-blocking mode.
  bool SetBlocking(bool blocking);
  // Blocking mode: one send that accepts at least one byte. Non-blocking
  // mode: sends until every byte is accepted, waiting while the socket's
  // buffer is full (at most the send time-out per wait).
  bool SendAll(const char* data, int length);
  // Always succeeds.
  bool Close();
  // Callable from any thread: shuts the socket down, which ends a connect
  // in progress and wakes a waiting send at once. The link stays
  // interrupted, so a connect that had not yet made its socket fails too.
  void Interrupt();

  bool IsOpen() const { return handle_ != -1 && handle_ != 0; }
  bool IsBlocking() const { return blocking_; }
  // Whether the last Connect had the debug option granted (diagnostics).
  bool DebugOptionGranted() const { return debug_granted_; }

 private:
  // Sets the handle under the lock, so that Interrupt never meets a
  // descriptor that has already been closed (and perhaps reused).
  void SetHandle(int handle);
  bool Interrupted();

  std::atomic<int> handle_{-1};
  std::mutex handle_lock_;
  bool interrupted_ = false;  // under handle_lock_
  bool blocking_ = true;
  bool debug_granted_ = false;
};

}  // namespace vistrel
