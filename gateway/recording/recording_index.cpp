#include "recording/recording_index.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/log.h"
#include "recording/segment_file.h"
#include "recording/segment_name.h"

namespace kit::gateway::recording {
namespace {

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS segments(
  id INTEGER PRIMARY KEY,
  camera TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  open INTEGER NOT NULL DEFAULT 1,
  events INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS segments_by_camera ON segments(camera, start_ms);
CREATE INDEX IF NOT EXISTS segments_by_start ON segments(start_ms);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY,
  camera TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  line TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_camera ON events(camera, time_ms);
)";

constexpr const char* kSegmentColumns =
    "SELECT id, camera, path, start_ms, end_ms, bytes, open, events FROM segments ";

// One prepared statement, finalised on every path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int at, std::int64_t v) {
    sqlite3_bind_int64(stmt_, at, v);
    return *this;
  }
  Statement& Bind(int at, const std::string& v) {
    sqlite3_bind_text(stmt_, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

SegmentRow ReadSegment(const Statement& s) {
  SegmentRow row;
  row.id = s.Int(0);
  row.camera = s.Text(1);
  row.path = s.Text(2);
  row.start_ms = s.Int(3);
  row.end_ms = s.Int(4);
  row.bytes = s.Int(5);
  row.open = s.Int(6) != 0;
  row.events = static_cast<int>(s.Int(7));
  return row;
}

sqlite3* OpenFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
}

// A file SQLite can read, whose schema is ours.
bool Healthy(sqlite3* db) {
  Statement check(db, "PRAGMA quick_check");
  if (!check.ok() || check.Step() != SQLITE_ROW || check.Text(0) != "ok") return false;
  Statement version(db, "PRAGMA user_version");
  return version.Step() == SQLITE_ROW && version.Int(0) == kSchemaVersion;
}

}  // namespace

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

RecordingIndex::RecordingIndex(sqlite3* db, std::filesystem::path store)
    : db_(db), store_(std::move(store)) {}

RecordingIndex::~RecordingIndex() { sqlite3_close(db_); }

std::unique_ptr<RecordingIndex> RecordingIndex::Open(const std::filesystem::path& file,
                                                     const std::filesystem::path& store,
                                                     std::string& error) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  sqlite3* db = OpenFile(file);
  std::string how = existed ? "opened" : "created";
  if (db && existed && !Healthy(db)) {
    sqlite3_close(db);
    std::filesystem::rename(file, file.string() + ".broken", ec);
    std::filesystem::remove(file.string() + "-journal", ec);
    db = OpenFile(file);
    how = "rebuilt";
  }
  if (!db) {
    error = "cannot open the recording index " + file.string();
    return nullptr;
  }
  std::unique_ptr<RecordingIndex> index(new RecordingIndex(db, store));
  index->how_opened_ = how;
  const bool fresh = how != "opened";
  if (!index->CreateSchema() || (fresh && !index->RebuildFromFiles()) || !index->CloseLeftOpen()) {
    error = "recording index " + file.string() + ": " + index->last_error();
    return nullptr;
  }
  return index;
}

bool RecordingIndex::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  last_error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool RecordingIndex::CreateSchema() {
  std::lock_guard lock(mutex_);
  Exec("PRAGMA synchronous=FULL");
  return Exec("BEGIN") && Exec(kSchema) &&
         Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) && Exec("COMMIT");
}

// Every segment file in the store and every line of the events logs, in one
// transaction.
bool RecordingIndex::RebuildFromFiles() {
  std::lock_guard lock(mutex_);
  if (!Exec("BEGIN")) return false;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(store_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(it->path(), store_).generic_string();
    if (it->path().filename() == "events.log") {
      const std::string camera = relative.substr(0, relative.find('/'));
      if (!IsStorableCameraName(camera)) continue;
      std::ifstream in(it->path());
      for (std::string line; std::getline(in, line);) {
        const auto event = ParseEventLogLine(camera, line);
        if (!event) continue;
        Statement insert(db_, "INSERT INTO events(camera, time_ms, kind, line) VALUES(?, ?, ?, ?)");
        insert.Bind(1, event->camera)
            .Bind(2, event->time_ms)
            .Bind(3, event->kind)
            .Bind(4, event->line)
            .Run();
      }
      continue;
    }
    const auto parsed = ParseSegmentPath(relative);
    SegmentFacts facts;
    if (!parsed || !ReadSegmentFacts(it->path(), facts)) continue;
    const std::int64_t start = ToEpochMs(parsed->start);
    Statement insert(db_,
                     "INSERT OR IGNORE INTO segments(camera, path, start_ms, end_ms, bytes, open) "
                     "VALUES(?, ?, ?, ?, ?, 0)");
    if (!insert.Bind(1, parsed->camera)
             .Bind(2, relative)
             .Bind(3, start)
             .Bind(4, start + facts.duration.count())
             .Bind(5, facts.bytes)
             .Run()) {
      last_error_ = sqlite3_errmsg(db_);
      Exec("ROLLBACK");
      return false;
    }
  }
  // Names carry whole seconds: an event of the segment's first second counts.
  const bool counted = Exec(
      "UPDATE segments SET events = (SELECT count(*) FROM events e WHERE e.camera = segments.camera "
      "AND e.time_ms >= segments.start_ms - 999 AND e.time_ms <= segments.end_ms)");
  if (!counted || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

// Segments a crashed writer left open: closed with what the file holds, or
// dropped when it holds no frame.
bool RecordingIndex::CloseLeftOpen() {
  std::vector<SegmentRow> open;
  {
    std::lock_guard lock(mutex_);
    Statement query(db_, (std::string(kSegmentColumns) + "WHERE open != 0").c_str());
    while (query.Step() == SQLITE_ROW) open.push_back(ReadSegment(query));
  }
  for (const SegmentRow& row : open)
    if (!CloseFromFile(row)) return false;
  return true;
}

bool RecordingIndex::CloseFromFile(const SegmentRow& row) {
  SegmentFacts facts;
  const std::filesystem::path file = store_ / row.path;
  if (ReadSegmentFacts(file, facts) && facts.duration.count() > 0) {
    if (!UpdateSegment(row.id, row.start_ms + facts.duration.count(), facts.bytes, true))
      return false;
    LogInfo("recording", row.path + ": left open by an interruption, closed at " +
                             std::to_string(facts.duration.count() / 1000) + " s, " +
                             std::to_string(facts.bytes) + " bytes");
    return true;
  }
  if (!RemoveSegment(row.id)) return false;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  LogInfo("recording", row.path + ": left open by an interruption with no frame, removed");
  return true;
}

std::optional<std::int64_t> RecordingIndex::BeginSegment(const std::string& camera,
                                                         const std::string& path,
                                                         std::int64_t start_ms) {
  std::lock_guard lock(mutex_);
  Statement insert(
      db_,
      "INSERT INTO segments(camera, path, start_ms, end_ms, bytes, open) VALUES(?, ?, ?, ?, 0, 1)");
  if (!insert.Bind(1, camera).Bind(2, path).Bind(3, start_ms).Bind(4, start_ms).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return sqlite3_last_insert_rowid(db_);
}

bool RecordingIndex::UpdateSegment(std::int64_t id, std::int64_t end_ms, std::int64_t bytes,
                                   bool finished) {
  std::lock_guard lock(mutex_);
  Statement update(db_, "UPDATE segments SET end_ms = ?, bytes = ?, open = ? WHERE id = ?");
  if (!update.Bind(1, end_ms).Bind(2, bytes).Bind(3, finished ? 0 : 1).Bind(4, id).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool RecordingIndex::RemoveSegment(std::int64_t id) {
  std::lock_guard lock(mutex_);
  Statement remove(db_, "DELETE FROM segments WHERE id = ?");
  if (!remove.Bind(1, id).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool RecordingIndex::AddEvent(const EventRow& event, std::int64_t segment) {
  std::lock_guard lock(mutex_);
  if (!Exec("BEGIN")) return false;
  Statement insert(db_, "INSERT INTO events(camera, time_ms, kind, line) VALUES(?, ?, ?, ?)");
  bool ok = insert.Bind(1, event.camera)
                .Bind(2, event.time_ms)
                .Bind(3, event.kind)
                .Bind(4, event.line)
                .Run();
  if (ok && segment != 0) {
    Statement count(db_, "UPDATE segments SET events = events + 1 WHERE id = ?");
    ok = count.Bind(1, segment).Run();
  }
  if (!ok) last_error_ = sqlite3_errmsg(db_);
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

bool RecordingIndex::RemoveEventsBefore(std::int64_t time_ms) {
  std::lock_guard lock(mutex_);
  Statement remove(db_, "DELETE FROM events WHERE time_ms < ?");
  if (!remove.Bind(1, time_ms).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<SegmentRow> RecordingIndex::Segment(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  Statement query(db_, (std::string(kSegmentColumns) + "WHERE id = ?").c_str());
  query.Bind(1, id);
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  return ReadSegment(query);
}

std::vector<SegmentRow> RecordingIndex::QuerySegments(const char* sql, const std::string& camera,
                                                      std::int64_t a, std::int64_t b) const {
  std::lock_guard lock(mutex_);
  Statement query(db_, (std::string(kSegmentColumns) + sql).c_str());
  query.Bind(1, camera).Bind(2, camera).Bind(3, a).Bind(4, b);
  std::vector<SegmentRow> rows;
  while (query.Step() == SQLITE_ROW) rows.push_back(ReadSegment(query));
  return rows;
}

std::vector<SegmentRow> RecordingIndex::Segments(const std::string& camera, std::int64_t from_ms,
                                                 std::int64_t to_ms) const {
  return QuerySegments(
      "WHERE (? = '' OR camera = ?) AND end_ms >= ? AND start_ms < ? ORDER BY start_ms, id", camera,
      from_ms, to_ms);
}

std::vector<SegmentRow> RecordingIndex::AllSegments() const {
  return Segments("", INT64_MIN, INT64_MAX);
}

std::vector<EventRow> RecordingIndex::Events(const std::string& camera, std::int64_t from_ms,
                                             std::int64_t to_ms, int limit) const {
  std::lock_guard lock(mutex_);
  Statement query(db_,
                  "SELECT id, camera, time_ms, kind, line FROM events WHERE (? = '' OR camera = ?) "
                  "AND time_ms >= ? AND time_ms < ? ORDER BY time_ms DESC, id DESC LIMIT ?");
  query.Bind(1, camera).Bind(2, camera).Bind(3, from_ms).Bind(4, to_ms).Bind(5, limit);
  std::vector<EventRow> rows;
  while (query.Step() == SQLITE_ROW) {
    rows.push_back({query.Int(0), query.Text(1), query.Int(2), query.Text(3), query.Text(4)});
  }
  return rows;
}

std::string RecordingIndex::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace kit::gateway::recording
