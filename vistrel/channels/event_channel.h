#pragma once
// The server's event channel: one connection kept open, a receive thread
// that hands every event line to the host, and a heartbeat thread that sends
// "HEART\r\n" on it, first at once and then every ten seconds.
//
// The host's handler runs on the receive thread and may call Connect or
// Disconnect from there: the channel then lets go of the thread without
// waiting for it, and the thread ends when the handler returns. No lock is
// held while a thread is waited for, so calls from several threads never
// deadlock.
#include <atomic>
#include <memory>
#include <mutex>

#include "channels/channel_link.h"
#include "channels/channel_timings.h"
#include "core/worker_thread.h"
#include "timer/waitable_timer.h"

namespace vistrel {
class CommandLineClient;
}

namespace vistrel::channels {

class EventChannel {
 public:
  EventChannel(CommandLineClient& client, const ChannelTimings& timings);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Mode 0 on the http port, 1 on the event port; tears down an open
  // channel first. False when the channel could not be opened.
  bool Connect(int mode);
  void Disconnect();

  int mode() const { return mode_.load(); }
  bool IsOpen() const;
  bool HeartbeatRunning() const;

 private:
  // The heartbeat's thread and its timer (shared with the thread).
  struct Heartbeat {
    std::shared_ptr<kit::platform::WaitableTimer> timer =
        std::make_shared<kit::platform::WaitableTimer>(false);
    WorkerThread thread;
  };
  // What the heartbeat shares with the channel: the open connection and the
  // heartbeat-running flag.
  struct Current {
    mutable std::mutex lock;
    ReceivingLink open;
    std::unique_ptr<Heartbeat> heartbeat;
    std::atomic<bool> heartbeat_running{false};
    std::shared_ptr<SharedLink> link() const;
  };

  // Under current_->lock.
  bool StartHeartbeatLocked();
  void StopHeartbeat();
  // Ends a heartbeat taken out of current_ (outside the lock): it waits at
  // most the stop wait for the thread.
  void LetGo(std::unique_ptr<Heartbeat> heartbeat) const;

  CommandLineClient& client_;
  const ChannelTimings& timings_;
  RetiredThreads retired_{
      timings_.stop_wait_ms};  // destroyed last: waits for receivers still in a handler
  std::atomic<int> mode_{0};
  const std::shared_ptr<Current> current_ = std::make_shared<Current>();
};

}  // namespace vistrel::channels
