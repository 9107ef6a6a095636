#pragma once
// The console's events: the last few hundred event-channel lines of every
// camera, in memory, each with a snapshot taken right after it; live
// readers (server-sent events) wait on it. Lines come from the cameras'
// threads and only queue; the snapshots are fetched on a thread of the
// feed's own, one per camera for a burst of events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kit::gateway::web {

struct FeedEvent {
  std::int64_t id = 0;  // increasing; a later copy with the same id replaces the earlier one
  std::string camera;
  std::int64_t time_ms = 0;  // wall clock
  std::string kind;          // "motion", "gpio", ... (the line's first word, lower case)
  int region = -1;           // the motion region or input number when the line gives one
  std::string line;          // as the device sent it, without CR LF
  bool snapshot = false;     // a picture is there
};

nlohmann::json ToJson(const FeedEvent& event);

class EventFeed {
 public:
  using Jpeg = std::vector<std::uint8_t>;
  // Takes a snapshot of a camera; nullopt when it cannot.
  using SnapshotSource = std::function<std::optional<Jpeg>(const std::string& camera)>;
  static constexpr std::size_t kKeepEvents = 500;
  static constexpr std::size_t kKeepSnapshots = 100;

  explicit EventFeed(SnapshotSource snapshots);
  ~EventFeed();
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  // From a camera's thread; returns the event as stored.
  FeedEvent Add(const std::string& camera, const std::string& line, std::int64_t time_ms);

  // Newest first; every camera when `camera` is empty.
  std::vector<FeedEvent> Recent(const std::string& camera, std::size_t limit) const;
  std::optional<Jpeg> Snapshot(std::int64_t id) const;

  // Live readers: the events (new ones and those whose snapshot came) after
  // `cursor`, waiting up to `wait` for one. `cursor` moves on.
  std::vector<FeedEvent> WaitAfter(std::uint64_t& cursor, std::chrono::milliseconds wait) const;
  // The cursor that sees only what comes from now on.
  std::uint64_t Now() const;
  // Wakes every waiting reader (shutdown).
  void WakeAll();

 private:
  void SnapshotLoop();
  void Publish(const FeedEvent& event);  // with mutex_ held

  const SnapshotSource snapshots_;
  mutable std::mutex mutex_;  // everything below
  mutable std::condition_variable changed_, work_;
  std::deque<FeedEvent> events_;
  std::deque<std::pair<std::uint64_t, FeedEvent>> log_;  // what readers are told, by sequence
  std::uint64_t sequence_ = 0;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Jpeg> pictures_;
  std::map<std::string, std::vector<std::int64_t>>
      waiting_;  // events per camera awaiting a snapshot
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kit::gateway::web
