#include "recording/segment_store.h"

#include <sys/statvfs.h>

#include <fstream>
#include <map>
#include <system_error>

#include "core/log.h"
#include "recording/segment_name.h"

namespace kit::gateway::recording {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEventLog = "events.log";

std::int64_t FreeBytes(const fs::path& root) {
  struct statvfs stats {};
  if (statvfs(root.c_str(), &stats) != 0) return INT64_MAX;
  return static_cast<std::int64_t>(stats.f_bavail) * static_cast<std::int64_t>(stats.f_frsize);
}

// events.log: one line per event, "TIME_MS<TAB>KIND<TAB>LINE", the line's
// own tabs and line ends made spaces.
std::string EventLogLine(const EventRow& event) {
  std::string line = event.line;
  for (char& c : line)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return std::to_string(event.time_ms) + '\t' + event.kind + '\t' + line + '\n';
}

std::optional<EventRow> ParseEventLogLine(const std::string& camera, const std::string& text) {
  const std::size_t a = text.find('\t');
  const std::size_t b = a == std::string::npos ? a : text.find('\t', a + 1);
  if (b == std::string::npos) return std::nullopt;
  EventRow row;
  row.camera = camera;
  try {
    std::size_t used = 0;
    row.time_ms = std::stoll(text.substr(0, a), &used);
    if (used != a) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  row.kind = text.substr(a + 1, b - a - 1);
  row.line = text.substr(b + 1);
  while (!row.line.empty() && (row.line.back() == '\n' || row.line.back() == '\r'))
    row.line.pop_back();
  return row;
}

// A segment file as a row: its camera and start from its name, its length
// and size from its headers.
std::optional<SegmentRow> RowFromFile(const fs::path& file, const std::string& relative) {
  const auto parsed = ParseSegmentPath(relative);
  SegmentFacts facts;
  if (!parsed || !ReadSegmentFacts(file, facts)) return std::nullopt;
  SegmentRow row;
  row.camera = parsed->camera;
  row.path = relative;
  row.start_ms = ToEpochMs(parsed->start);
  row.end_ms = row.start_ms + facts.duration.count();
  row.bytes = facts.bytes;
  return row;
}

// Every regular file below the store, by its path relative to the store.
template <typename Visit>
void EachFile(const fs::path& root, Visit visit) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) visit(it->path(), fs::relative(it->path(), root).generic_string());
  }
}

}  // namespace

SegmentStore::SegmentStore(SegmentStoreConfig config, std::unique_ptr<RecordingIndex> index)
    : config_(std::move(config)), index_(std::move(index)) {}

std::unique_ptr<SegmentStore> SegmentStore::Open(SegmentStoreConfig config, std::string& error) {
  if (config.index_file.empty()) {
    fs::path root = config.root.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    config.index_file = root.string() + ".sqlite3";
  }
  if (!config.free_bytes) config.free_bytes = FreeBytes;
  std::error_code ec;
  fs::create_directories(config.root, ec);
  if (ec) {
    error = "cannot create the recording folder " + config.root.string() + ": " + ec.message();
    return nullptr;
  }
  auto index = RecordingIndex::Open(config.index_file, error);
  if (!index) return nullptr;
  const std::string index_file = config.index_file.string();
  std::unique_ptr<SegmentStore> store(new SegmentStore(std::move(config), std::move(index)));
  const bool fresh = store->how_opened() != "opened";
  if (!(fresh ? store->Rebuild() : store->Reconcile())) {
    error = "recording index " + index_file + ": " + store->index_->last_error();
    return nullptr;
  }
  return store;
}

// Every segment file and every line of the events logs.
bool SegmentStore::Rebuild() {
  std::vector<SegmentRow> segments;
  std::vector<EventRow> events;
  EachFile(config_.root, [&](const fs::path& file, const std::string& relative) {
    if (file.filename() == kEventLog) {
      const std::string camera = relative.substr(0, relative.find('/'));
      if (!IsStorableCameraName(camera)) return;
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);)
        if (auto event = ParseEventLogLine(camera, line)) events.push_back(std::move(*event));
    } else if (auto row = RowFromFile(file, relative)) {
      segments.push_back(std::move(*row));
    }
  });
  return index_->AddFound(segments, events);
}

// The index kept against the files after an interruption: open rows closed
// from their files, rows without a file dropped, files without a row indexed.
bool SegmentStore::Reconcile() {
  std::map<std::string, SegmentRow> rows;
  for (SegmentRow& row : index_->AllSegments()) rows.emplace(row.path, std::move(row));
  std::vector<SegmentRow> found;
  int emptied = 0;
  std::size_t present = 0;
  EachFile(config_.root, [&](const fs::path& file, const std::string& relative) {
    if (rows.erase(relative) != 0) {
      ++present;
      return;
    }
    if (file.filename() == kEventLog) return;
    auto row = RowFromFile(file, relative);
    if (row && row->end_ms > row->start_ms) {
      found.push_back(std::move(*row));
    } else if (row) {
      std::error_code ec;  // a removal cut short: the row went, its empty file did not
      emptied += fs::remove(file, ec);
    }
  });
  if (!found.empty() && !index_->AddFound(found, {})) return false;
  int dropped = 0;
  if (present == 0 && !rows.empty()) {
    // Not one of them there: more likely a disk not mounted yet than every
    // file deleted. The rows stay for the next start to find their files.
    LogWarning("recording", config_.root.string() + " holds none of the index's " +
                                std::to_string(rows.size()) + " segments; is its disk mounted?");
    rows.clear();
  }
  const bool missing_kept = present == 0;
  for (const auto& [path, row] : rows) {
    if (row.open) continue;  // closed below from what its file holds: nothing, so dropped
    if (!index_->RemoveSegment(row.id)) return false;
    ++dropped;
  }
  if (!found.empty() || dropped > 0 || emptied > 0)
    LogInfo("recording", "the index followed the files: " + std::to_string(found.size()) +
                             " segment(s) it did not know indexed, " + std::to_string(dropped) +
                             " whose file is gone dropped, " + std::to_string(emptied) +
                             " empty file(s) removed");
  for (const SegmentRow& row : index_->AllSegments()) {
    std::error_code ec;
    if (!row.open || (missing_kept && !fs::exists(FileOf(row), ec))) continue;
    if (!CloseFromFile(row)) return false;
  }
  return true;
}

std::optional<std::string> SegmentStore::LackOfRoom() const {
  const std::int64_t free = config_.free_bytes(config_.root);
  if (free >= config_.min_free_bytes) return std::nullopt;
  return "disk full: " + std::to_string(free >> 20) + " MiB free in " + config_.root.string() +
         ", " + std::to_string(config_.min_free_bytes >> 20) + " MiB needed";
}

std::optional<OpenSegment> SegmentStore::Begin(const std::string& camera, WallTime first,
                                               const MediaFormat& format, std::string& error) {
  if (auto why = LackOfRoom()) {
    error = *why;
    return std::nullopt;
  }
  OpenSegment segment;
  segment.camera = camera;
  segment.start_ms = ToEpochMs(first);
  {
    // A name already taken (a restart within the same second) moves on a second.
    std::lock_guard lock(files_mutex_);
    WallTime start = first;
    segment.path = SegmentPath(camera, start);
    for (int i = 0; i < 10 && fs::exists(config_.root / segment.path); ++i) {
      start += std::chrono::seconds(1);
      segment.path = SegmentPath(camera, start);
    }
    const auto id = index_->BeginSegment(camera, segment.path, segment.start_ms);
    if (!id) {
      error = "recording index: " + index_->last_error();
      return std::nullopt;
    }
    segment.id = *id;
  }
  segment.file = std::make_unique<SegmentFile>();
  if (!segment.file->Open((config_.root / segment.path).string(), format, error)) {
    SegmentRow row;
    row.id = segment.id;
    row.path = segment.path;
    if (!Remove(row)) {
      std::lock_guard lock(files_mutex_);
      unclosed_.insert(segment.id);
    }
    return std::nullopt;
  }
  return segment;
}

bool SegmentStore::UpdateFromFile(std::int64_t id, const std::string& path, std::int64_t start_ms,
                                  bool finished) {
  const fs::path file = config_.root / path;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
  std::int64_t end_ms = start_ms;
  SegmentFacts facts;
  if (finished && ReadSegmentFacts(file.string(), facts)) {
    end_ms += facts.duration.count();
    bytes = facts.bytes;
  }
  return index_->UpdateSegment(id, end_ms, bytes, finished);
}

bool SegmentStore::Follow(const OpenSegment& segment) {
  const fs::path file = config_.root / segment.path;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return index_->UpdateSegment(segment.id, segment.start_ms + segment.file->duration().count(),
                               ec ? 0 : static_cast<std::int64_t>(size), false);
}

bool SegmentStore::Finish(OpenSegment segment) {
  std::string ignored;
  segment.file->Close(
      ignored);  // a file the disk did not let finish still plays up to its last second
  const bool empty = segment.file->frames() == 0;
  segment.file.reset();
  bool done;
  if (empty) {
    SegmentRow row;
    row.id = segment.id;
    row.path = segment.path;
    done = Remove(row);
  } else {
    done = UpdateFromFile(segment.id, segment.path, segment.start_ms, true);
  }
  if (!done) {
    // A refused update leaves the row open until CloseUnclosed, or the next Open.
    std::lock_guard lock(files_mutex_);
    unclosed_.insert(segment.id);
  }
  return done;
}

std::size_t SegmentStore::CloseUnclosed() {
  std::set<std::int64_t> ids;
  {
    std::lock_guard lock(files_mutex_);
    ids.swap(unclosed_);
  }
  std::set<std::int64_t> still;
  for (const std::int64_t id : ids) {
    const auto row = index_->Segment(id);
    if (row && row->open && !CloseFromFile(*row)) still.insert(id);
  }
  std::lock_guard lock(files_mutex_);
  unclosed_.insert(still.begin(), still.end());
  return unclosed_.size();
}

// A segment's row closed from what its file holds, or dropped with its file
// when it holds no frame.
bool SegmentStore::CloseFromFile(const SegmentRow& row) {
  SegmentFacts facts;
  const fs::path file = config_.root / row.path;
  if (ReadSegmentFacts(file.string(), facts) && facts.duration.count() > 0) {
    if (!index_->UpdateSegment(row.id, row.start_ms + facts.duration.count(), facts.bytes, true))
      return false;
    LogInfo("recording", row.path + ": left open by an interruption, closed at " +
                             std::to_string(facts.duration.count() / 1000) + " s, " +
                             std::to_string(facts.bytes) + " bytes");
    return true;
  }
  if (!Remove(row)) return false;
  LogInfo("recording", row.path + ": left open by an interruption with no frame, removed");
  return true;
}

bool SegmentStore::AddEvent(const EventRow& event, const OpenSegment* during) {
  const bool indexed = index_->AddEvent(event, during ? during->id : 0);
  if (!during) return indexed;
  // Beside the segment, so that a rebuilt index finds the event again.
  const fs::path log = config_.root / fs::path(during->path).parent_path() / kEventLog;
  std::lock_guard lock(files_mutex_);
  std::ofstream out(log, std::ios::app);
  out << EventLogLine(event);
  return indexed && out.good();
}

bool SegmentStore::Remove(const SegmentRow& segment) {
  // The row goes first: a crash in between leaves a file the index does
  // not know (indexed again at the next Open), never a row without its file.
  if (!index_->RemoveSegment(segment.id)) return false;
  std::error_code ec;
  fs::remove(config_.root / segment.path, ec);
  return true;
}

bool SegmentStore::RemoveEventsBefore(std::int64_t time_ms) {
  return index_->RemoveEventsBefore(time_ms);
}

std::optional<SegmentRow> SegmentStore::Segment(std::int64_t id) const {
  return index_->Segment(id);
}

std::vector<SegmentRow> SegmentStore::Segments(const std::string& camera, std::int64_t from_ms,
                                               std::int64_t to_ms) const {
  return index_->Segments(camera, from_ms, to_ms);
}

std::vector<SegmentRow> SegmentStore::AllSegments() const { return index_->AllSegments(); }

std::vector<EventRow> SegmentStore::Events(const std::string& camera, std::int64_t from_ms,
                                           std::int64_t to_ms, int limit) const {
  return index_->Events(camera, from_ms, to_ms, limit);
}

fs::path SegmentStore::FileOf(const SegmentRow& segment) const {
  return config_.root / segment.path;
}

}  // namespace kit::gateway::recording
