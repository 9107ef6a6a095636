// The segment store alone: segments named, created and deleted with their
// rows, the index brought back in line with the files after states a crash
// leaves, and events.log read back into a rebuilt index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "recording/segment_store.h"
#include "recording_fixture.h"

namespace kit::gateway::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCamera;

class SegmentStoreTest : public ::testing::Test {
 public:  // the cases below damage a store through these
  std::unique_ptr<SegmentStore> Open() {
    std::string error;
    auto store = SegmentStore::Open(config_, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // A segment of `seconds` of the camera's frames, finished.
  SegmentRow Record(SegmentStore& store, FakeCamera& camera, int seconds,
                    const std::string& name = "door") {
    std::string error;
    auto segment = store.Begin(name, camera.wall(), camera.format(), error);
    EXPECT_TRUE(segment) << error;
    if (!segment) return {};
    Write(*segment, camera, seconds);
    const std::int64_t id = segment->id;
    EXPECT_TRUE(store.Finish(std::move(*segment)));
    return store.Segment(id).value_or(SegmentRow{});
  }
  static void Write(OpenSegment& segment, FakeCamera& camera, int seconds) {
    const std::int64_t until = camera.now_us() + std::int64_t{seconds} * 1'000'000;
    std::string error;
    while (camera.now_us() < until) ASSERT_TRUE(segment.file->Write(camera.Next(), error)) << error;
  }
  // Every segment file below the store, relative to it.
  std::set<std::string> Files() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(config_.root))
      if (entry.path().extension() == ".avi")
        files.insert(fs::relative(entry.path(), config_.root).generic_string());
    return files;
  }
  static std::set<std::string> Paths(const std::vector<SegmentRow>& rows) {
    std::set<std::string> paths;
    for (const SegmentRow& row : rows) paths.insert(row.path);
    return paths;
  }
  // SQL run on the index file behind the store's back, as a crash between
  // two steps would leave it.
  void Sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index_file().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }
  fs::path index_file() const { return config_.root.string() + ".sqlite3"; }

  SegmentStoreConfig config_ = test::ScratchStore();
};

TEST_F(SegmentStoreTest, SegmentsAreNamedAfterTheirFirstFrameAndGoWithTheirRows) {
  FakeCamera camera(10, 10);
  auto store = Open();
  const WallTime first = camera.wall();
  const SegmentRow row = Record(*store, camera, 3);
  EXPECT_EQ(row.path, SegmentPath("door", first));
  EXPECT_FALSE(row.open);
  EXPECT_EQ(row.bytes, static_cast<std::int64_t>(fs::file_size(store->FileOf(row))));
  EXPECT_NEAR(row.end_ms - row.start_ms, 3000, 100);

  // A name taken (a restart within the same second) moves on a second.
  std::string error;
  auto again = store->Begin("door", first, camera.format(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->path, SegmentPath("door", first + 1s));
  EXPECT_EQ(again->start_ms, ToEpochMs(first));
  // Without a frame it leaves neither a row nor a file.
  const fs::path empty = config_.root / again->path;
  EXPECT_TRUE(fs::exists(empty));
  const std::int64_t empty_id = again->id;
  EXPECT_TRUE(store->Finish(std::move(*again)));
  EXPECT_FALSE(store->Segment(empty_id));
  EXPECT_FALSE(fs::exists(empty));

  EXPECT_TRUE(store->Remove(row));
  EXPECT_TRUE(store->AllSegments().empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(SegmentStoreTest, NoRoomIsAnErrorAndLeavesNothingBehind) {
  std::int64_t free_bytes = 10 << 20;
  config_.min_free_bytes = 100 << 20;
  config_.free_bytes = [&](const fs::path&) { return free_bytes; };
  auto store = Open();
  FakeCamera camera;
  ASSERT_TRUE(store->LackOfRoom());
  EXPECT_EQ(store->LackOfRoom()->rfind("disk full: 10 MiB free in ", 0), 0u)
      << *store->LackOfRoom();
  std::string error;
  EXPECT_FALSE(store->Begin("door", camera.wall(), camera.format(), error));
  EXPECT_EQ(error, *store->LackOfRoom());
  EXPECT_TRUE(store->AllSegments().empty());
  EXPECT_TRUE(Files().empty());
  free_bytes = 1ll << 30;
  EXPECT_FALSE(store->LackOfRoom());
  EXPECT_TRUE(store->Begin("door", camera.wall(), camera.format(), error)) << error;
}

// Each state a crash (or a hand in the folder) can leave between the index
// and the files; the next Open brings them in line: every row has its file,
// every segment file with a frame has its row, and rows say what the files
// hold.
TEST_F(SegmentStoreTest, OpenBringsTheIndexInLineWithTheFiles) {
  struct Case {
    const char* what;
    // Damages the store of one finished segment `kept`; `store` is still open.
    std::function<void(SegmentStoreTest&, SegmentStore& store, FakeCamera&, const SegmentRow& kept)>
        damage;
    int rows;  // after the next Open
  };
  const Case cases[] = {
      {"nothing wrong", [](SegmentStoreTest&, SegmentStore&, FakeCamera&, const SegmentRow&) {}, 1},
      {"a removal cut short after its row",
       [](SegmentStoreTest& t, SegmentStore& store, FakeCamera& camera, const SegmentRow&) {
         const SegmentRow gone = t.Record(store, camera, 2);
         t.Sql("DELETE FROM segments WHERE id = " + std::to_string(gone.id));
       },
       2},
      {"a file deleted by hand",
       [](SegmentStoreTest& t, SegmentStore& store, FakeCamera& camera, const SegmentRow&) {
         fs::remove(store.FileOf(t.Record(store, camera, 2)));
       },
       1},
      {"a writer stopped mid-segment",
       [](SegmentStoreTest&, SegmentStore& store, FakeCamera& camera, const SegmentRow&) {
         std::string error;
         auto segment = store.Begin("door", camera.wall(), camera.format(), error);
         ASSERT_TRUE(segment) << error;
         Write(*segment, camera, 2);
         store.Follow(*segment);
         segment->file.reset();  // what the file holds stays; its row is left open
       },
       2},
      {"a writer stopped before its first frame",
       [](SegmentStoreTest&, SegmentStore& store, FakeCamera& camera, const SegmentRow&) {
         std::string error;
         auto segment = store.Begin("door", camera.wall(), camera.format(), error);
         ASSERT_TRUE(segment) << error;
         segment->file.reset();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config_.root);
    fs::remove(index_file());
    FakeCamera camera(10, 10);
    SegmentRow kept;
    {
      auto store = Open();
      kept = Record(*store, camera, 3);
      camera.Skip(10s);
      c.damage(*this, *store, camera, kept);
    }
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->how_opened(), "opened");
    const auto rows = store->AllSegments();
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(Paths(rows), Files());
    for (const SegmentRow& row : rows) {
      EXPECT_FALSE(row.open) << row.path;
      EXPECT_EQ(row.bytes, static_cast<std::int64_t>(fs::file_size(store->FileOf(row))))
          << row.path;
      EXPECT_NEAR(row.end_ms - row.start_ms, row.path == kept.path ? 3000 : 2000, 1100) << row.path;
    }
    EXPECT_EQ(store->Segment(kept.id).value_or(SegmentRow{}).path, kept.path);
  }
}

// A folder that holds none of the index's segments is more likely a disk
// not mounted yet than a store emptied by hand: the index waits for them.
TEST_F(SegmentStoreTest, AFolderWithNoneOfItsSegmentsKeepsTheIndexForThem) {
  FakeCamera camera(10, 10);
  SegmentRow kept;
  {
    auto store = Open();
    kept = Record(*store, camera, 3);
  }
  const fs::path away = config_.root.string() + ".away";
  fs::rename(config_.root, away);
  {
    auto store = Open();  // over an empty folder in its place
    ASSERT_TRUE(store);
    EXPECT_EQ(Paths(store->AllSegments()), std::set<std::string>{kept.path});
  }
  fs::remove_all(config_.root);
  fs::rename(away, config_.root);
  auto store = Open();
  ASSERT_TRUE(store);
  const auto rows = store->AllSegments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, kept.path);
  EXPECT_EQ(rows[0].bytes, kept.bytes);
}

// Events written while a segment is open go into that day's events.log as
// well, so that a lost index gets them back: the same times, kinds and
// lines (a line's own tabs and line ends as spaces), counted in their
// segments again.
TEST_F(SegmentStoreTest, EventsComeBackFromTheirEventsLogIntoARebuiltIndex) {
  FakeCamera camera(10, 10);
  std::vector<EventRow> written;
  {
    auto store = Open();
    for (const char* name : {"door", "yard"}) {
      std::string error;
      auto segment = store->Begin(name, camera.wall(), camera.format(), error);
      ASSERT_TRUE(segment) << error;
      Write(*segment, camera, 1);
      const std::int64_t at = ToEpochMs(camera.wall());
      for (const EventRow& event :
           {EventRow{0, name, at, "motion", "MOTION 3"},
            EventRow{0, name, at + 250, "gpio", "GPIO\t1 high\r\nand more"}}) {
        ASSERT_TRUE(store->AddEvent(event, &*segment));
        written.push_back(event);
      }
      Write(*segment, camera, 1);
      ASSERT_TRUE(store->Finish(std::move(*segment)));
    }
    // Outside any segment: the index alone has it.
    ASSERT_TRUE(
        store->AddEvent({0, "door", ToEpochMs(camera.wall()), "motion", "MOTION 1"}, nullptr));
    EXPECT_EQ(store->Events("door", INT64_MIN, INT64_MAX, 10).size(), 3u);
  }
  fs::remove(index_file());
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->how_opened(), "created");
  for (const char* name : {"door", "yard"}) {
    SCOPED_TRACE(name);
    const auto events = store->Events(name, INT64_MIN, INT64_MAX, 10);  // newest first
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].time_ms, written[name == std::string("door") ? 0 : 2].time_ms);
    EXPECT_EQ(events[1].kind, "motion");
    EXPECT_EQ(events[1].line, "MOTION 3");
    EXPECT_EQ(events[0].time_ms, events[1].time_ms + 250);
    EXPECT_EQ(events[0].kind, "gpio");
    EXPECT_EQ(events[0].line, "GPIO 1 high  and more");
    const auto segments = store->Segments(name, INT64_MIN, INT64_MAX);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].events, 2);
  }
}

}  // namespace
}  // namespace kit::gateway::recording
