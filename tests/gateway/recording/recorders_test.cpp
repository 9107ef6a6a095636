// The recorders end to end on the disk: segments from real MPEG-4 frames,
// the index, the retention, a full disk and a writer killed mid-segment.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recording/mp4_stream.h"
#include "recording/recorders.h"
#include "recording_fixture.h"

namespace kit::gateway::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCamera;
using test::FfDuration;
using test::FfProbe;
using test::FfSound;
using test::OpenRecorders;

class RecordersTest : public ::testing::Test {
 protected:
  std::unique_ptr<Recorders> OpenStore() {
    std::string error;
    auto store = OpenRecorders(config_, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // Feeds `seconds` of stream from the camera.
  void Feed(Recorders& store, FakeCamera& camera, int seconds, const std::string& name = "door") {
    const std::int64_t until = camera.now_us() + std::int64_t{seconds} * 1'000'000;
    while (camera.now_us() < until) store.OnVideoFrame(name, camera.Next());
  }
  static CameraRecordingConfig Continuous(std::chrono::minutes segment = 1min) {
    CameraRecordingConfig c;
    c.mode = RecordMode::Continuous;
    c.segment = segment;
    return c;
  }

  SegmentStoreConfig config_ = test::ScratchStore();
};

TEST_F(RecordersTest, ContinuousSegmentsStartAtKeyFramesAndPlay) {
  FakeCamera camera(10, 25);  // a key frame every 2.5 s
  auto store = OpenStore();
  store->AddCamera("door", Continuous());
  store->OnStreamFormat("door", camera.format());
  Feed(*store, camera, 150);
  store->Drain();
  store->RemoveCamera("door");  // finishes the open segment

  const auto rows = store->store().Segments("door", INT64_MIN, INT64_MAX);
  ASSERT_EQ(rows.size(), 3u);  // 0-60 s, 60-120 s, and the rest
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_FALSE(row.open);
    EXPECT_EQ(row.bytes, static_cast<std::int64_t>(fs::file_size(config_.root / row.path)));
    const auto probe = FfProbe((config_.root / row.path).string());
    EXPECT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.codec, "mpeg4");
    if (i + 1 < rows.size()) {
      // A minute, and the next segment starts at the key frame that ends it.
      EXPECT_NEAR(row.end_ms - row.start_ms, 60000, 200) << row.path;
      EXPECT_EQ(rows[i + 1].start_ms - row.start_ms, 60000) << row.path;
      EXPECT_EQ(probe.frames, 600) << row.path;
    }
  }
  EXPECT_EQ(rows[0].path.rfind("door/", 0), 0u);

  // For browsers: the same pictures and timing in H.264.
  std::string error;
  auto stream = Mp4Stream::Open((config_.root / rows[0].path).string(), 0, {}, error);
  ASSERT_TRUE(stream) << error;
  {
    std::ofstream out("first.mp4", std::ios::binary);
    std::string part;
    while (!stream->done()) {
      ASSERT_TRUE(stream->Next(part, error)) << error;
      out << part;
    }
  }
  const auto mp4 = FfProbe("first.mp4");
  EXPECT_EQ(mp4.codec, "h264") << mp4.error;
  EXPECT_EQ(mp4.frames, 600);
  EXPECT_NEAR(FfDuration("first.mp4"), 60.0, 0.2);
}

// Sound comes in blocks of 256 ms, each when its last sample was taken; the
// samples count on from 0 across the blocks, so what a file holds shows
// where its sound starts.
TEST_F(RecordersTest, SegmentsCarryTheSoundFromTheirFirstPicture) {
  FakeCamera camera(10, 10);
  MediaFormat format = camera.format();
  format.audio = true;
  auto store = OpenStore();
  store->AddCamera("door", Continuous());
  store->OnStreamFormat("door", format);
  constexpr int kBlock = 2048;
  // The first block began half a block before the first picture.
  std::int64_t block_end_us = camera.now_us() + 128'000, sent = 0;
  const std::int64_t until = camera.now_us() + 20'000'000;
  while (camera.now_us() < until) {
    while (block_end_us <= camera.now_us()) {
      auto pcm = std::make_shared<Bytes>(kBlock * 2);
      for (int i = 0; i < kBlock; ++i) {
        const auto v = static_cast<std::uint16_t>(sent + i);
        (*pcm)[2 * i] = static_cast<std::uint8_t>(v);
        (*pcm)[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      store->OnAudioBlock("door", {pcm, false, block_end_us, camera.wall()});
      sent += kBlock;
      block_end_us += 256'000;
    }
    store->OnVideoFrame("door", camera.Next());
  }
  store->Drain();
  store->RemoveCamera("door");

  const auto rows = store->store().Segments("door", INT64_MIN, INT64_MAX);
  ASSERT_EQ(rows.size(), 1u);
  const std::string file = (config_.root / rows[0].path).string();
  EXPECT_EQ(FfProbe(file).frames, 200);
  const std::vector<std::int16_t> sound = FfSound(file);
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(sent - kBlock / 2));
  for (std::size_t i = 0; i < sound.size(); ++i)
    ASSERT_EQ(static_cast<std::uint16_t>(sound[i]), static_cast<std::uint16_t>(kBlock / 2 + i))
        << i;
  // Twenty seconds of pictures and as much sound, within a block.
  EXPECT_NEAR(static_cast<double>(sound.size()) / kAudioRate, 20.0, 0.3);
  std::string error;

  // As browsers play it: H.264 and AAC in fragments, the first of them
  // before the rest is read; from the tenth second, half of it.
  struct Case {
    double start;
    int frames;
  } cases[] = {{0, 200}, {10, 100}, {19.5, 5}};
  for (const Case& c : cases) {
    auto stream = Mp4Stream::Open(file, c.start, {}, error);
    ASSERT_TRUE(stream) << error;
    std::string whole, part;
    int parts = 0;
    while (!stream->done()) {
      ASSERT_TRUE(stream->Next(part, error)) << error;
      whole += part;
      parts += !part.empty();
    }
    // A fragment per key frame, after the header.
    if (c.start == 0) {
      EXPECT_GT(parts, 10);
    }
    const std::string name = "stream-" + std::to_string(c.start) + ".mp4";
    std::ofstream(name, std::ios::binary) << whole;
    const auto probe = FfProbe(name);
    EXPECT_EQ(probe.codec, "h264") << c.start << ": " << probe.error;
    EXPECT_NEAR(probe.frames, c.frames, 1) << c.start;
    EXPECT_NEAR(static_cast<double>(FfSound(name).size()) / kAudioRate, c.frames / 10.0, 0.3)
        << c.start;
  }
  EXPECT_FALSE(Mp4Stream::Open("missing.avi", 0, {}, error));
}

TEST_F(RecordersTest, EventModeWritesThePreEventRingAndStopsAfterThePostTime) {
  FakeCamera camera(10, 20);  // a key frame every 2 s
  CameraRecordingConfig config;
  config.mode = RecordMode::Events;
  config.pre = 5s;
  config.post = 10s;
  auto store = OpenStore();
  store->AddCamera("door", config);
  store->OnStreamFormat("door", camera.format());
  Feed(*store, camera, 60);
  const std::int64_t event_us = camera.now_us();
  const std::int64_t event_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(camera.wall().time_since_epoch())
          .count();
  store->OnEvent("door", {0, "", event_ms, "motion", "MOTION 1"}, event_us);
  Feed(*store, camera, 4);
  store->OnEvent("door", {0, "", event_ms + 4000, "motion", "MOTION 1"},
                 camera.now_us());  // extends the post time
  Feed(*store, camera, 60);
  store->Drain();

  const auto rows = store->store().Segments("door", INT64_MIN, INT64_MAX);
  ASSERT_EQ(rows.size(), 1u);
  // The ring starts at the newest key frame at least 5 s before the event: 6 s here.
  EXPECT_NEAR(event_ms - rows[0].start_ms, 6000, 100);
  EXPECT_NEAR(rows[0].end_ms - event_ms, 14000, 200);
  EXPECT_EQ(rows[0].events, 2);
  EXPECT_FALSE(rows[0].open);
  EXPECT_EQ(FfProbe((config_.root / rows[0].path).string()).frames, 200);  // 6 s + 14 s at 10 fps
  EXPECT_EQ(store->store().Events("door", INT64_MIN, INT64_MAX, 10).size(), 2u);
}

TEST_F(RecordersTest, AStoreFilledPastItsLimitDropsExactlyTheOldest) {
  FakeCamera camera(10, 10);
  auto store = OpenStore();
  store->AddCamera("door", Continuous(1min));
  store->AddCamera("yard", Continuous(1min));
  store->OnStreamFormat("door", camera.format());
  store->OnStreamFormat("yard", camera.format());
  // Six small segments, alternating cameras: each camera's next stretch
  // comes more than a minute after its last, so it starts a new segment.
  for (int i = 0; i < 6; ++i) Feed(*store, camera, 59, i % 2 ? "yard" : "door");
  store->RemoveCamera("door");
  store->RemoveCamera("yard");
  auto before = store->store().AllSegments();
  ASSERT_EQ(before.size(), 6u);
  std::int64_t total = 0;
  for (const auto& row : before) total += row.bytes;

  // A limit that fits the newest four: exactly the two oldest go.
  std::int64_t newest_four = 0;
  for (std::size_t i = 2; i < before.size(); ++i) newest_four += before[i].bytes;
  RecordersConfig limited;
  limited.retention.store.max_bytes = newest_four;
  store.reset();
  std::string error;
  store = OpenRecorders(config_, error, limited);
  ASSERT_TRUE(store) << error;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch());
  EXPECT_EQ(store->Sweep(now.count()), (std::vector<std::int64_t>{before[0].id, before[1].id}));
  EXPECT_FALSE(fs::exists(config_.root / before[0].path));
  EXPECT_FALSE(fs::exists(config_.root / before[1].path));
  const auto after = store->store().AllSegments();
  ASSERT_EQ(after.size(), 4u);
  for (const auto& row : after) EXPECT_TRUE(fs::exists(config_.root / row.path)) << row.path;
  EXPECT_TRUE(store->Sweep(now.count()).empty());
  EXPECT_EQ(store->removed_segments(), 2);
  EXPECT_LT(newest_four, total);
}

TEST_F(RecordersTest, ALostOrBrokenIndexIsRebuiltFromTheFiles) {
  FakeCamera camera(10, 10);
  CameraRecordingConfig config = Continuous();
  auto store = OpenStore();
  store->AddCamera("door", config);
  store->OnStreamFormat("door", camera.format());
  Feed(*store, camera, 30);
  const std::int64_t event_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(camera.wall().time_since_epoch())
          .count();
  store->OnEvent("door", {0, "", event_ms, "motion", "MOTION 3"}, camera.now_us());
  Feed(*store, camera, 40);
  store.reset();

  std::string error;
  const fs::path index_file = config_.root.string() + ".sqlite3";
  auto original = SegmentStore::Open(config_, error)->AllSegments();
  ASSERT_EQ(original.size(), 2u);

  for (const char* damage : {"lost", "broken"}) {
    if (std::string(damage) == "lost") {
      fs::remove(index_file);
    } else {
      std::ofstream(index_file, std::ios::trunc) << "this is not a database";
    }
    auto index = SegmentStore::Open(config_, error);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->how_opened(), std::string(damage) == "lost" ? "created" : "rebuilt");
    const auto rebuilt = index->AllSegments();
    ASSERT_EQ(rebuilt.size(), original.size()) << damage;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
      EXPECT_EQ(rebuilt[i].path, original[i].path);
      EXPECT_EQ(rebuilt[i].bytes, original[i].bytes);
      // The name holds whole seconds.
      EXPECT_NEAR(rebuilt[i].start_ms, original[i].start_ms, 999);
      EXPECT_NEAR(rebuilt[i].end_ms - rebuilt[i].start_ms,
                  original[i].end_ms - original[i].start_ms, 50);
      EXPECT_EQ(rebuilt[i].events, original[i].events) << damage << ' ' << i;
    }
    const auto events = index->Events("door", INT64_MIN, INT64_MAX, 10);
    ASSERT_EQ(events.size(), 1u) << damage;
    EXPECT_EQ(events[0].line, "MOTION 3");
    EXPECT_EQ(events[0].time_ms, event_ms);
  }
  EXPECT_TRUE(fs::exists(index_file.string() + ".broken"));
}

TEST_F(RecordersTest, AFullDiskStopsRecordingWithAnErrorAndResumesWhenThereIsRoom) {
  std::atomic<std::int64_t> free_bytes{1ll << 30};
  SegmentStoreConfig config = config_;
  config.min_free_bytes = 100 << 20;
  config.free_bytes = [&](const fs::path&) { return free_bytes.load(); };
  std::string error;
  auto store = OpenRecorders(config, error);
  ASSERT_TRUE(store) << error;
  std::mutex mutex;
  std::vector<std::string> reports;
  store->set_error_hook([&](const std::string& camera, const std::string& e) {
    std::lock_guard lock(mutex);
    reports.push_back(camera + ": " + e);
  });
  FakeCamera camera(10, 10);
  store->AddCamera("door", Continuous(10min));
  store->OnStreamFormat("door", camera.format());
  Feed(*store, camera, 20);
  store->Drain();
  free_bytes = 10 << 20;
  Feed(*store, camera, 20);  // the recorder looks for room every few seconds
  store->Drain();
  {
    auto status = store->Status()["door"];
    EXPECT_FALSE(status.counters.recording);
    EXPECT_NE(status.counters.error.find("disk full"), std::string::npos) << status.counters.error;
    // What was written stays whole in the file and the index.
    const auto rows = store->store().AllSegments();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].open);
    EXPECT_TRUE(FfProbe((config_.root / rows[0].path).string()).ok);
  }
  free_bytes = 1ll << 30;
  Feed(*store, camera, 20);
  store->Drain();
  EXPECT_TRUE(store->Status()["door"].counters.recording);
  EXPECT_EQ(store->store().AllSegments().size(), 2u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("door: disk full"), std::string::npos);
  EXPECT_EQ(reports[1], "door: ");
}

// A writer process killed while it writes: the segment it left plays, and
// the next start closes its row from what the file holds.
TEST_F(RecordersTest, AWriterKilledMidSegmentLeavesAPlayableFileAndAConsistentIndex) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeCamera camera(25, 25);
    std::string error;
    auto store = OpenRecorders(config_, error);
    if (!store) _exit(2);
    store->AddCamera("door", Continuous(10min));
    store->OnStreamFormat("door", camera.format());
    // Real time, so that the writer's once-a-second updates happen; a
    // parent that never kills it still sees it end.
    for (int i = 0; i < 30'000; ++i) {
      store->OnVideoFrame("door", camera.Next());
      std::this_thread::sleep_for(4ms);
    }
    _exit(3);
  }
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } writer{child};
  const fs::path index_file = config_.root.string() + ".sqlite3";
  // Wait until the file on disk holds a few seconds of frames.
  bool written = false;
  for (int i = 0; i < 200 && !written; ++i) {
    std::this_thread::sleep_for(50ms);
    // The writer may not have made its folders yet, or be making them.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(config_.root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      SegmentFacts facts;
      if (it->path().extension() == ".avi" && ReadSegmentFacts(it->path(), facts) &&
          facts.duration >= 2s)
        written = true;
    }
  }
  kill(child, SIGKILL);
  ASSERT_TRUE(written);

  std::string error;
  auto index = SegmentStore::Open(config_, error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->how_opened(), "opened");
  const auto rows = index->AllSegments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].open);
  const fs::path file = config_.root / rows[0].path;
  EXPECT_EQ(rows[0].bytes, static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_GE(rows[0].end_ms - rows[0].start_ms, 2000);
  const auto probe = FfProbe(file.string());
  EXPECT_TRUE(probe.ok) << probe.error;
  EXPECT_GE(probe.frames, 50);  // 25 a second of the grid's 30
}

// A disk that fills at once, under a recorder that writes and an index
// that cannot take the segment's last update: once there is room again
// every finished segment's row is closed with what its file holds, and only
// the segment being written is open. On a 6 MiB file system of its own, in a
// mount namespace of a child process (root only); the child's exit status
// is the verdict, its reasons on standard error.
int RecordThroughAFullDisk(const fs::path& small) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "full disk: %s\n", why.c_str());
    return 1;
  };
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return 77;
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=6m") != 0) return 77;
  SegmentStoreConfig config;
  config.root = small / "store";
  config.min_free_bytes = 0;  // no warning: the disk is full from one write to the next
  std::string error;
  auto store = OpenRecorders(config, error);
  if (!store) return fail("open: " + error);
  FakeCamera camera(10, 10);
  CameraRecordingConfig continuous;
  continuous.mode = RecordMode::Continuous;
  continuous.segment = std::chrono::minutes(1);
  store->AddCamera("door", continuous);
  store->OnStreamFormat("door", camera.format());
  // The writer puts what it gathered on the disk once a second: frames
  // come at their own pace while the disk fills, as a camera sends them.
  auto feed = [&](int seconds, bool paced) {
    const std::int64_t until = camera.now_us() + std::int64_t{seconds} * 1'000'000;
    while (camera.now_us() < until) {
      store->OnVideoFrame("door", camera.Next());
      if (paced) std::this_thread::sleep_for(100ms);
    }
    store->Drain();
  };
  feed(3, true);
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(64 << 10, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  feed(2, true);
  const auto status = store->Status()["door"].counters;
  if (status.errors == 0 || status.recording)
    return fail("still recording on a full disk (" + std::to_string(status.frames) + " frames)");
  fs::remove(small / "filler");
  feed(20, false);
  if (!store->Status()["door"].counters.recording) return fail("not recording again");
  const auto rows = store->store().AllSegments();
  if (rows.size() < 2) return fail(std::to_string(rows.size()) + " segments");
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const auto& row = rows[i];
    std::error_code ec;
    const auto bytes = static_cast<std::int64_t>(fs::file_size(config.root / row.path, ec));
    if (row.open) return fail(row.path + " is still open");
    if (ec || row.bytes != bytes)
      return fail(row.path + " holds " + std::to_string(bytes) + " bytes, its row says " +
                  std::to_string(row.bytes));
    if (row.end_ms <= row.start_ms) return fail(row.path + " has no duration");
  }
  if (!rows.back().open) return fail("the segment being written is not open");
  return 0;
}

TEST_F(RecordersTest, ADiskThatFillsAtOnceLeavesEveryFinishedSegmentClosedWithItsFilesSize) {
  if (geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
  const fs::path small = fs::absolute("small");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // never a hang, whatever the store does
    _exit(RecordThroughAFullDisk(small));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kit::gateway::recording
