#pragma once
// The PTZ request worker: Control calls queue request paths, and one worker
// thread sends them one after the other, each as a plain HTTP request on a
// fresh connection to the target, reading no answer. A request whose server
// cannot be reached is dropped without a word. The target and the queue have
// a lock each; neither is held while the thread connects or sends.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "channels/channel_timings.h"
#include "core/worker_thread.h"
#include "timer/waitable.h"

namespace vistrel {
class CommandLineClient;
class RequestLink;
}  // namespace vistrel

namespace vistrel::channels {

// "GET /<path> HTTP/1.1", the User-Agent line and the empty line.
std::string ComposeRequest(const std::string& path);

class RequestWorker {
 public:
  static constexpr std::size_t kAddressLimit = 19;

  // Reports go through the client's owner.
  RequestWorker(CommandLineClient& client, const ChannelTimings& timings);
  ~RequestWorker();
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // At most kAddressLimit characters of the address.
  void SetTarget(const char* address, unsigned short port);
  // Starts the worker on the first call (a start that fails reports 5632
  // once and is not tried again), then queues the path.
  void Enqueue(const char* path);
  // Ends the thread, cutting a connect or send in progress short (it waits
  // at most the stop wait; a thread that still has not ended then finishes
  // on its own), and drops the requests still queued.
  void Stop();

  std::size_t Queued() const;

 private:
  // Shared with the thread, which may outlive the worker by one connect
  // wait (the thread's context keeps the library loaded until it ends).
  struct Shared {
    std::mutex target_lock;
    char address[kAddressLimit + 1] = {};
    unsigned short port = 0;
    std::mutex queue_lock;
    std::deque<std::string> queue;
    kit::platform::WaitableEvent queue_event{false};
    // The link of the request in progress, so that a stop can cut its
    // connect short; the stop is asked for under the same lock.
    std::mutex link_lock;
    RequestLink* link = nullptr;
  };
  static void Run(Shared& shared, WorkerThread::Context& thread, int connectWaitSeconds);

  CommandLineClient& client_;
  const ChannelTimings& timings_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex start_lock_;
  bool started_ = false;
  WorkerThread thread_;
};

}  // namespace vistrel::channels
