/*
 * Keeps the rows for segments and events in SQLite over a single connection. Open prepares the
 * file, sets aside one that fails its check, and creates the tables. From then on each public call
 * on the rows takes mutex_, builds a short-lived Statement, binds its values and steps it. Changes
 * that need several statements run between BEGIN and COMMIT through Exec and are rolled back on
 * failure. The private helper Exec takes no lock itself, so its callers must already hold mutex_.
 */
#include "recording/recording_index.h"

#include <sqlite3.h>

#include <system_error>

namespace kit::gateway::recording {
namespace {

// CreateSchema writes this number into the file and Healthy compares it. Raising it makes Open put
// existing indexes aside, while a table changed without raising it stays as it was, because of IF
// NOT EXISTS.
constexpr int kSchemaVersion = 1;

// The id is SQLite's rowid, which is what lets BeginSegment return the last insert rowid. The
// UNIQUE path is what AddFound relies on to skip files that already have a row.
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

// ReadSegment picks these columns by position, so both must change together. The trailing space
// lets callers append their WHERE clause.
constexpr const char* kSegmentColumns =
    "SELECT id, camera, path, start_ms, end_ms, bytes, open, events FROM segments ";

// One prepared statement, finalised on every path out.
class Statement {
 public:
  // A statement that fails to compile leaves stmt_ null; Step then reports SQLITE_ERROR, so
  // callers see the failure when they run it.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Parameters count from 1, while the columns read by Int and Text count from 0.
  Statement& Bind(int at, std::int64_t v) {
    sqlite3_bind_int64(stmt_, at, v);
    return *this;
  }
  Statement& Bind(int at, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string need not outlive this
    // call.
    sqlite3_bind_text(stmt_, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // For statements that yield no rows; one that returns a row counts as failed here.
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // An SQL NULL becomes an empty string. The length comes from SQLite, so text with an embedded
    // zero byte is kept whole.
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

// NOMUTEX turns off SQLite's own locking of the connection, which makes mutex_ the only thing
// keeping two threads apart.
sqlite3* OpenFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed too;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 2 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 2000);
  return db;
}

// A file SQLite can read, whose schema is ours.
bool Healthy(sqlite3* db) {
  // A sound database answers with the single row "ok". Both statements here are finalised on
  // return, which sqlite3_close needs before it will close the connection.
  Statement check(db, "PRAGMA quick_check");
  if (!check.ok() || check.Step() != SQLITE_ROW || check.Text(0) != "ok") return false;
  Statement version(db, "PRAGMA user_version");
  return version.Step() == SQLITE_ROW && version.Int(0) == kSchemaVersion;
}

}  // namespace

RecordingIndex::RecordingIndex(sqlite3* db) : db_(db) {}

RecordingIndex::~RecordingIndex() { sqlite3_close(db_); }

std::unique_ptr<RecordingIndex> RecordingIndex::Open(const std::filesystem::path& file,
                                                     std::string& error) {
  std::error_code ec;
  // Asked before OpenFile, which may create the file. A new file has user_version 0 and would fail
  // Healthy, so only one that was there before is checked; an existing empty file is therefore
  // rebuilt.
  const bool existed = std::filesystem::exists(file, ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  sqlite3* db = OpenFile(file);
  std::string how = existed ? "opened" : "created";
  if (db && existed && !Healthy(db)) {
    sqlite3_close(db);
    std::filesystem::rename(file, file.string() + ".broken", ec);
    // SQLite finds a rollback journal by the database's name, so one left behind could be applied
    // to the new file.
    std::filesystem::remove(file.string() + "-journal", ec);
    db = OpenFile(file);
    how = "rebuilt";
  }
  if (!db) {
    error = "cannot open the recording index " + file.string();
    return nullptr;
  }
  // From here the index owns the connection, and its destructor closes it on the failure path
  // below.
  std::unique_ptr<RecordingIndex> index(new RecordingIndex(db));
  index->how_opened_ = how;
  if (!index->CreateSchema()) {
    error = "recording index " + file.string() + ": " + index->last_error();
    return nullptr;
  }
  return index;
}

bool RecordingIndex::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // The message is SQLite's allocation: it is copied before being freed, and the connection's own
  // text stands in when there is none.
  last_error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool RecordingIndex::CreateSchema() {
  std::lock_guard lock(mutex_);
  // Set before BEGIN, since SQLite refuses to change this inside a transaction.
  Exec("PRAGMA synchronous=FULL");
  // Tables and version number are committed together, so a crash cannot leave tables without their
  // version. If a step fails, Open drops the index, and closing the connection undoes the
  // transaction.
  return Exec("BEGIN") && Exec(kSchema) &&
         Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) && Exec("COMMIT");
}

bool RecordingIndex::AddFound(const std::vector<SegmentRow>& segments,
                              const std::vector<EventRow>& events) {
  std::lock_guard lock(mutex_);
  if (!Exec("BEGIN")) return false;
  std::int64_t before = 0;
  {
    // New rows get ids above the highest present. With 41 as the maximum, this call's segments
    // start at 42 and the count below touches only those, leaving counts kept by AddEvent alone.
    Statement last(db_, "SELECT coalesce(max(id), 0) FROM segments");
    if (last.Step() == SQLITE_ROW) before = last.Int(0);
  }
  bool ok = true;
  for (const EventRow& event : events) {
    Statement insert(db_, "INSERT INTO events(camera, time_ms, kind, line) VALUES(?, ?, ?, ?)");
    // After the first failure ok stays false and the remaining inserts are not run.
    ok = ok && insert.Bind(1, event.camera)
                   .Bind(2, event.time_ms)
                   .Bind(3, event.kind)
                   .Bind(4, event.line)
                   .Run();
  }
  for (const SegmentRow& row : segments) {
    // A path already in the index is skipped without an error, so its row keeps its values. Found
    // segments go in as closed.
    Statement insert(db_,
                     "INSERT OR IGNORE INTO segments(camera, path, start_ms, end_ms, bytes, open) "
                     "VALUES(?, ?, ?, ?, ?, 0)");
    ok = ok && insert.Bind(1, row.camera)
                   .Bind(2, row.path)
                   .Bind(3, row.start_ms)
                   .Bind(4, row.end_ms)
                   .Bind(5, row.bytes)
                   .Run();
  }
  // Runs after the events are inserted, so they are counted too. A segment from 10000 to 70000
  // counts events from 9001 to 70000.
  if (ok) {
    // Names carry whole seconds: an event of the segment's first second counts.
    Statement count(db_,
                    "UPDATE segments SET events = (SELECT count(*) FROM events e WHERE "
                    "e.camera = segments.camera AND e.time_ms >= segments.start_ms - 999 AND "
                    "e.time_ms <= segments.end_ms) WHERE id > ?");
    ok = count.Bind(1, before).Run();
  }
  // The message is read before ROLLBACK, whose own result would replace it.
  if (!ok) last_error_ = sqlite3_errmsg(db_);
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

std::optional<std::int64_t> RecordingIndex::BeginSegment(const std::string& camera,
                                                         const std::string& path,
                                                         std::int64_t start_ms) {
  std::lock_guard lock(mutex_);
  Statement insert(
      db_,
      "INSERT INTO segments(camera, path, start_ms, end_ms, bytes, open) VALUES(?, ?, ?, ?, 0, 1)");
  // The end starts equal to the start, and UpdateSegment moves it on. A path that already has a
  // row makes the insert fail.
  if (!insert.Bind(1, camera).Bind(2, path).Bind(3, start_ms).Bind(4, start_ms).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  // Still under the lock, so no other thread's insert can come between and change this id.
  return sqlite3_last_insert_rowid(db_);
}

bool RecordingIndex::UpdateSegment(std::int64_t id, std::int64_t end_ms, std::int64_t bytes,
                                   bool finished) {
  std::lock_guard lock(mutex_);
  Statement update(db_, "UPDATE segments SET end_ms = ?, bytes = ?, open = ? WHERE id = ?");
  // An id without a row changes nothing and still returns true.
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
  // The event and the segment's count change in one transaction, so they cannot drift apart.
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
  // The event counts in the segment rows stay as they are.
  Statement remove(db_, "DELETE FROM events WHERE time_ms < ?");
  if (!remove.Bind(1, time_ms).Run()) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<SegmentRow> RecordingIndex::Segment(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  // The joined string is a temporary, which is enough because the constructor compiles it before
  // the expression ends.
  Statement query(db_, (std::string(kSegmentColumns) + "WHERE id = ?").c_str());
  query.Bind(1, id);
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  return ReadSegment(query);
}

// The clause passed in must have exactly four parameters in this order: the camera twice, then a
// and b.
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
  // With from 1000 and to 2000, a segment ending at 1000 is included and one starting at 2000 is
  // not. A segment just begun, whose end equals its start, is found as well.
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
  // Sorting newest first before LIMIT means a cut drops the oldest events; the id settles the
  // order within one millisecond.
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
  // Returns a copy made under the lock, as another thread's failure may replace the text. A
  // successful change does not clear it.
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace kit::gateway::recording
