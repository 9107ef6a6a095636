#pragma once
// A channel connection with the thread that receives on it. Each connection
// is an object of its own that its thread shares: a thread left behind (it
// was busy in a host's event handler when its channel closed) only ever sees
// its own, closed connection, never the next one.
#include <memory>
#include <mutex>

#include "channels/retired_threads.h"
#include "config/tcp_link.h"

namespace vistrel::channels {

// A TcpLink whose sends and close are serialised: a send from one thread
// never reaches a socket that another thread has just closed and the system
// has handed to someone else.
class SharedLink {
 public:
  TcpLink& tcp() { return tcp_; }
  bool Send(const char* data, int length);
  void Close();

 private:
  std::mutex send_lock_;
  TcpLink tcp_;
};

struct ReceivingLink {
  std::shared_ptr<SharedLink> link;
  std::unique_ptr<WorkerThread> receiver;

  // Wakes the receiver, waits for it (at most wait_ms;
  // WorkerThread::kNoLimit for no limit) and closes the link. Called on the
  // receiver's own thread (from a host's event handler) it does not wait:
  // the thread ends when the handler returns. A receiver that has not ended
  // goes to `retired`. True when it had ended, or there was none.
  bool TearDown(int wait_ms, RetiredThreads& retired);
};

}  // namespace vistrel::channels
