#include "channels/request_worker.h"

#include <cstring>

#include "config/command_line_client.h"
#include "config/request_link.h"
#include "core/error_codes.h"

namespace vistrel::channels {

std::string ComposeRequest(const std::string& path) {
  return "GET /" + path + " HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n";
}

RequestWorker::RequestWorker(CommandLineClient& client, const ChannelTimings& timings)
    : client_(client), timings_(timings) {}

RequestWorker::~RequestWorker() {
  Stop();
  // Stop has waited its time: a thread still connecting finishes on its own.
  thread_.SetFinalWait(0);
}

void RequestWorker::SetTarget(const char* address, unsigned short port) {
  std::lock_guard<std::mutex> guard(shared_->target_lock);
  // A null address is stored as an empty string, and a longer one is cut to 19 characters, leaving
  // room for the terminator.
  const std::size_t length = address == nullptr ? 0 : strnlen(address, kAddressLimit);
  if (length > 0) std::memcpy(shared_->address, address, length);
  shared_->address[length] = '\0';
  shared_->port = port;
}

void RequestWorker::Enqueue(const char* path) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> guard(start_lock_);
    if (!started_) {
      started_ = true;
      const int wait = timings_.request_connect_wait_s;
      failed = !thread_.Start("requests", [shared = shared_, wait](WorkerThread::Context& thread) {
        Run(*shared, thread, wait);
      });
    }
  }
  if (failed) client_.ReportError(kErrorPtzInitialize);
  {
    std::lock_guard<std::mutex> guard(shared_->queue_lock);
    shared_->queue.emplace_back(path != nullptr ? path : "");
  }
  shared_->queue_event.Set();
}

std::size_t RequestWorker::Queued() const {
  std::lock_guard<std::mutex> guard(shared_->queue_lock);
  return shared_->queue.size();
}

void RequestWorker::Run(Shared& shared, WorkerThread::Context& thread, int connectWaitSeconds) {
  kit::platform::WaitableObject* const waits[] = {&thread.stop_event(), &shared.queue_event};
  while (kit::platform::WaitForAny(waits, kit::platform::kInfinite) != 0) {
    // Several paths may be queued before the thread wakes once, so each wake goes on until the
    // queue is empty.
    for (;;) {
      std::string path;
      {
        std::lock_guard<std::mutex> guard(shared.queue_lock);
        if (shared.queue.empty()) break;
        path = std::move(shared.queue.front());
        shared.queue.pop_front();
      }
      const std::string request = ComposeRequest(path);
      char address[kAddressLimit + 1];
      unsigned short port;
      {
        std::lock_guard<std::mutex> guard(shared.target_lock);
        std::memcpy(address, shared.address, sizeof address);
        port = shared.port;
      }
      // One connection per request; what the send gives and what the server
      // answers are not looked at.
      RequestLink link;
      {
        std::lock_guard<std::mutex> guard(shared.link_lock);
        // Checked under the lock that Stop holds while asking: either the request is seen here, or
        // the link is already registered and Stop interrupts it. No connect can slip between the
        // two.
        if (thread.StopRequested()) break;
        shared.link = &link;
      }
      if (link.Connect(address, port, connectWaitSeconds))
        link.SendAll(request.data(), static_cast<int>(request.size()));
      {
        std::lock_guard<std::mutex> guard(shared.link_lock);
        // The link is a local of this loop, so the pointer must be cleared under the lock before
        // it goes out of scope.
        shared.link = nullptr;
      }
      link.Close();
      if (thread.StopRequested()) break;
    }
  }
}

void RequestWorker::Stop() {
  std::lock_guard<std::mutex> guard(start_lock_);
  if (thread_.Running()) {
    {
      std::lock_guard<std::mutex> link(shared_->link_lock);
      thread_.RequestStop();
      if (shared_->link != nullptr) shared_->link->Interrupt();
    }
    // The wait comes after link_lock is released, since the thread needs that lock to clear its
    // link before it can end.
    thread_.Stop(timings_.stop_wait_ms);  // one that misses it is kept
  }
  std::lock_guard<std::mutex> queue(shared_->queue_lock);
  shared_->queue.clear();
}

}  // namespace vistrel::channels
