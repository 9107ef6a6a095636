#pragma once
// The console's live event readers (server-sent events), fed by one
// thread: every new event (or one whose snapshot came) goes to each reader's
// HTTP stream as it is published, a comment line keeps a quiet stream alive.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/http_stream.h"
#include "web/event_feed.h"

namespace kit::gateway::web {

class EventStreams {
 public:
  static constexpr std::chrono::milliseconds kIdleRepeat{2000};

  explicit EventStreams(EventFeed& feed);
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // The reader sees the events published from now on.
  void Add(std::shared_ptr<HttpStream> stream);
  void Stop();

 private:
  struct Reader {
    std::shared_ptr<HttpStream> stream;
    std::uint64_t cursor = 0;
    std::chrono::steady_clock::time_point sent;
  };
  void Run();

  EventFeed& feed_;
  std::mutex mutex_;  // readers_ and stopping_
  std::vector<Reader> readers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kit::gateway::web
