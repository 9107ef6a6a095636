#pragma once
// The index of a store: its segments and the events seen by recording
// cameras, in one SQLite file beside the store, so that the timeline and the
// retention never walk the disk. Every change is one transaction: a crash or
// a full disk leaves the index as it was before the change. Rows only: the
// files they stand for are the segment store's (segment_store.h), which
// alone uses this class.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kit::gateway::recording {

struct SegmentRow {
  std::int64_t id = 0;
  std::string camera;
  std::string path;           // relative to the store
  std::int64_t start_ms = 0;  // wall clock, milliseconds since the epoch
  std::int64_t end_ms = 0;
  std::int64_t bytes = 0;
  bool open = false;  // still being written
  int events = 0;     // events that came while it was written
};

struct EventRow {
  std::int64_t id = 0;
  std::string camera;
  std::int64_t time_ms = 0;
  std::string kind;
  std::string line;
};

class RecordingIndex {
 public:
  // Opens the index file, creating it when it is missing; a file SQLite
  // cannot read, or of another schema, is kept aside as FILE.broken and a
  // new one made (how_opened() "rebuilt"). Null with `error` when SQLite
  // cannot open anything there.
  static std::unique_ptr<RecordingIndex> Open(const std::filesystem::path& file,
                                              std::string& error);
  ~RecordingIndex();
  RecordingIndex(const RecordingIndex&) = delete;
  RecordingIndex& operator=(const RecordingIndex&) = delete;

  // Each change returns false with last_error() when SQLite refused it.
  std::optional<std::int64_t> BeginSegment(const std::string& camera, const std::string& path,
                                           std::int64_t start_ms);
  bool UpdateSegment(std::int64_t id, std::int64_t end_ms, std::int64_t bytes, bool finished);
  bool RemoveSegment(std::int64_t id);
  // Rows for segments and events found on the disk, in one transaction
  // (their ids are ignored); each new segment counts the events of its time.
  bool AddFound(const std::vector<SegmentRow>& segments, const std::vector<EventRow>& events);
  // An event; `segment` (0 for none) is the segment being written for it.
  bool AddEvent(const EventRow& event, std::int64_t segment);
  bool RemoveEventsBefore(std::int64_t time_ms);

  std::optional<SegmentRow> Segment(std::int64_t id) const;
  // Segments of one camera (every camera when empty) overlapping [from, to),
  // oldest first.
  std::vector<SegmentRow> Segments(const std::string& camera, std::int64_t from_ms,
                                   std::int64_t to_ms) const;
  std::vector<SegmentRow> AllSegments() const;
  // Newest first, at most `limit`.
  std::vector<EventRow> Events(const std::string& camera, std::int64_t from_ms, std::int64_t to_ms,
                               int limit) const;

  std::string last_error() const;
  // How Open found the file: "opened", "created", "rebuilt".
  const std::string& how_opened() const { return how_opened_; }

 private:
  explicit RecordingIndex(sqlite3* db);
  bool Exec(const char* sql);
  bool CreateSchema();
  std::vector<SegmentRow> QuerySegments(const char* sql, const std::string& camera, std::int64_t a,
                                        std::int64_t b) const;

  mutable std::mutex mutex_;  // one connection, one user at a time
  sqlite3* db_;
  std::string how_opened_;
  mutable std::string last_error_;
};

}  // namespace kit::gateway::recording
