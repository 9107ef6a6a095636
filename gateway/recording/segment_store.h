#pragma once
// The recordings on disk: a folder of segments, CAMERA/DATE/TIME.avi
// (segment_name.h), an events.log beside each day's segments, and the
// SQLite index of both. This class alone names, creates and deletes those
// files and keeps the index in step with them; the recorders, the
// retention and the HTTP routes each reach the recordings through it.
//
// Order of changes, so that a crash at any point leaves a state the next
// Open repairs: a segment's row is written before its file is created, and
// removed before its file is deleted. At Open, rows left open are closed
// from what their files hold (or dropped with a file that holds no frame),
// rows whose files are gone are dropped (unless the folder holds none of
// the index's files: a disk not mounted), and segment files the index does
// not know are indexed from their names and headers. A lost or unreadable
// index is rebuilt from the files, events.log included.
//
// Safe to call from several threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording/media_frame.h"
#include "recording/recording_index.h"
#include "recording/segment_file.h"

namespace kit::gateway::recording {

struct SegmentStoreConfig {
  std::filesystem::path root;
  std::filesystem::path index_file;           // empty: ROOT.sqlite3 beside the folder
  std::int64_t min_free_bytes = 256ll << 20;  // below this there is no room for recording
  // Test seam: free bytes on the store's file system.
  std::function<std::int64_t(const std::filesystem::path&)> free_bytes;
};

// A segment being written: its file, open, and its row, open too.
struct OpenSegment {
  std::int64_t id = 0;
  std::string camera;
  std::string path;  // relative to the store
  std::int64_t start_ms = 0;
  std::unique_ptr<SegmentFile> file;
};

class SegmentStore {
 public:
  // Creates the folder if needed and opens (or builds) its index; null with
  // `error` when either cannot be had.
  static std::unique_ptr<SegmentStore> Open(SegmentStoreConfig config, std::string& error);
  SegmentStore(const SegmentStore&) = delete;
  SegmentStore& operator=(const SegmentStore&) = delete;

  const std::filesystem::path& root() const { return config_.root; }
  // How Open found the index: "opened", "created", "rebuilt".
  const std::string& how_opened() const { return index_->how_opened(); }

  // Why there is no room for recording ("disk full: ..."); nullopt when
  // there is.
  std::optional<std::string> LackOfRoom() const;

  // A new segment of `camera` whose first frame came at `first`, named
  // after that time (a second later while the name is taken). The error
  // when there is no room, or the index or the disk refuses it.
  std::optional<OpenSegment> Begin(const std::string& camera, WallTime first,
                                   const MediaFormat& format, std::string& error);
  // The open segment's row follows what its file holds so far.
  bool Follow(const OpenSegment& segment);
  // Closes the file and its row with what the file holds; a file without a
  // frame goes with its row. A row the index refused to close is closed by
  // CloseUnclosed later; false then.
  bool Finish(OpenSegment segment);
  // Rows of finished segments whose last update was refused, closed from
  // their files once the index takes it; how many are still left.
  std::size_t CloseUnclosed();

  // An event of a camera, with the segment being written when it came (if
  // any), into the index and that day's events.log.
  bool AddEvent(const EventRow& event, const OpenSegment* during);

  // The row, then the file.
  bool Remove(const SegmentRow& segment);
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
  // Where a segment's file is.
  std::filesystem::path FileOf(const SegmentRow& segment) const;

 private:
  SegmentStore(SegmentStoreConfig config, std::unique_ptr<RecordingIndex> index);
  bool Rebuild();
  bool Reconcile();
  bool CloseFromFile(const SegmentRow& row);
  bool UpdateFromFile(std::int64_t id, const std::string& path, std::int64_t start_ms,
                      bool finished);

  const SegmentStoreConfig config_;
  const std::unique_ptr<RecordingIndex> index_;
  std::mutex files_mutex_;           // naming new segments, events.log appends, unclosed_
  std::set<std::int64_t> unclosed_;  // see CloseUnclosed
};

}  // namespace kit::gateway::recording
