/*
 * Keeps recent events in memory and lets readers follow them by cursor. Add stores an event,
 * publishes it under a new sequence number and queues its id for the snapshot worker, which
 * publishes the event again once its picture is there. Ids name events while sequence numbers name
 * publications, so one id can appear under two sequences. One mutex guards this state, and the
 * worker releases it while a snapshot is being taken.
 */
#include "web/event_feed.h"

#include "camera/event_line.h"
#include "kernel/thread_name.h"

namespace kit::gateway::web {

nlohmann::json ToJson(const FeedEvent& e) {
  nlohmann::json out = {{"id", e.id},     {"camera", e.camera}, {"time_ms", e.time_ms},
                        {"kind", e.kind}, {"line", e.line},     {"snapshot", e.snapshot}};
  out["region"] = e.region >= 0 ? nlohmann::json(e.region) : nlohmann::json(nullptr);
  return out;
}

// Without a snapshot source there is no worker, and Add queues nothing for one.
EventFeed::EventFeed(SnapshotSource snapshots) : snapshots_(std::move(snapshots)) {
  if (snapshots_)
    worker_ = std::thread([this] {
      kit::platform::NameThisThread("events/snap");
      SnapshotLoop();
    });
}

EventFeed::~EventFeed() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void EventFeed::Publish(const FeedEvent& event) {
  // Readers are served from this log alone, so one that falls more than kKeepEvents publications
  // behind misses the oldest.
  log_.emplace_back(++sequence_, event);
  while (log_.size() > kKeepEvents) log_.pop_front();
  changed_.notify_all();
}

FeedEvent EventFeed::Add(const std::string& camera, const std::string& line, std::int64_t time_ms) {
  FeedEvent event;
  event.camera = camera;
  event.time_ms = time_ms;
  const EventLine said = ClassifyEventLine(line);
  event.line = said.text;
  event.kind = said.kind;
  event.region = said.number_or_none();
  {
    std::lock_guard lock(mutex_);
    event.id = next_id_++;
    events_.push_front(event);
    if (events_.size() > kKeepEvents) events_.pop_back();
    Publish(event);
    if (snapshots_) waiting_[camera].push_back(event.id);
  }
  work_.notify_all();
  return event;
}

void EventFeed::SnapshotLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    const std::string camera = waiting_.begin()->first;
    lock.unlock();
    // Taken unlocked, so that a slow camera does not hold up Add or the readers.
    std::optional<Jpeg> picture = snapshots_(camera);
    lock.lock();
    // Every event of that camera that came before the picture shares it.
    std::vector<std::int64_t> ids = std::move(waiting_[camera]);
    waiting_.erase(camera);
    // A failed snapshot is not retried: the ids have already left the queue.
    if (!picture) continue;
    for (const std::int64_t id : ids) {
      // The map is ordered by id, so trimming from begin() drops the picture of the oldest event.
      pictures_[id] = *picture;
      // The event may have dropped out of events_ by now; its picture is stored all the same, but
      // nothing is published.
      for (FeedEvent& e : events_) {
        if (e.id != id) continue;
        e.snapshot = true;
        Publish(e);
      }
    }
    while (pictures_.size() > kKeepSnapshots) pictures_.erase(pictures_.begin());
  }
}

std::vector<FeedEvent> EventFeed::Recent(const std::string& camera, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<FeedEvent> out;
  for (const FeedEvent& e : events_) {
    if (out.size() >= limit) break;
    if (camera.empty() || e.camera == camera) out.push_back(e);
  }
  return out;
}

std::optional<EventFeed::Jpeg> EventFeed::Snapshot(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = pictures_.find(id);
  if (it == pictures_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t EventFeed::Now() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::vector<FeedEvent> EventFeed::WaitAfter(std::uint64_t& cursor,
                                            std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopping_ || sequence_ > cursor; });
  std::vector<FeedEvent> out;
  // With the cursor at 7 and sequence_ at 9, entries 8 and 9 are returned and the cursor becomes
  // 9. After a timeout the list is empty.
  for (const auto& [seq, e] : log_)
    if (seq > cursor) out.push_back(e);
  cursor = sequence_;
  return out;
}

void EventFeed::WakeAll() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  work_.notify_all();
}

}  // namespace kit::gateway::web
