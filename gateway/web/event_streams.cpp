/*
 * Pushes feed events to the server-sent-event readers from one thread. Run sleeps in the feed
 * until something is published, takes the reader list out, writes to each reader what its own
 * cursor has not passed, and puts back those still open. Stop wakes that thread and joins it, and
 * the thread ends the remaining streams on its way out.
 */
#include "web/event_streams.h"

#include "kernel/thread_name.h"

namespace kit::gateway::web {

EventStreams::EventStreams(EventFeed& feed)
    : feed_(feed), thread_([this] {
        kit::platform::NameThisThread("web/events");
        Run();
      }) {}

EventStreams::~EventStreams() { Stop(); }

void EventStreams::Add(std::shared_ptr<HttpStream> stream) {
  // The cursor is taken before the reader joins the list, so an event published in between is
  // still delivered.
  Reader r{std::move(stream), feed_.Now(), std::chrono::steady_clock::now()};
  r.stream->Write("retry: 2000\n\n");
  std::lock_guard lock(mutex_);
  if (stopping_) return r.stream->End();
  readers_.push_back(std::move(r));
}

void EventStreams::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  // WakeAll also makes later feed waits return at once, so Run soon sees stopping_.
  feed_.WakeAll();
  if (thread_.joinable()) thread_.join();
}

void EventStreams::Run() {
  std::uint64_t seen = feed_.Now();
  for (;;) {
    // Waits for anything new (or a second, for the quiet streams).
    feed_.WaitAfter(seen, std::chrono::milliseconds(1000));
    std::vector<Reader> readers;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Taken out so that writes happen without the lock. Add may fill the emptied list meanwhile,
      // which is why the stayers are appended to it afterwards.
      readers.swap(readers_);
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Reader> staying;
    for (Reader& r : readers) {
      const auto events = feed_.WaitAfter(r.cursor, std::chrono::milliseconds(0));
      std::string out;
      for (const FeedEvent& e : events) out += "event: event\ndata: " + ToJson(e).dump() + "\n\n";
      if (out.empty() && now - r.sent >= kIdleRepeat) out = ": still here\n\n";
      if (!out.empty()) {
        if (r.stream->Write(std::move(out)) == HttpStream::Sent::Closed) continue;
        r.sent = now;
      } else if (!r.stream->open()) {
        continue;
      }
      staying.push_back(std::move(r));
    }
    std::lock_guard lock(mutex_);
    for (Reader& r : staying) readers_.push_back(std::move(r));
  }
  std::lock_guard lock(mutex_);
  for (Reader& r : readers_) r.stream->End();
  readers_.clear();
}

}  // namespace kit::gateway::web
