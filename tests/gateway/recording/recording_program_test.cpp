// Recordings as vsgate keeps them: a vsgate killed in the middle of a
// segment, and a store from earlier days played and trimmed over HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "gateway_fixture.h"
#include "recording/recorders.h"
#include "recording_fixture.h"
#include "scratch_dir.h"

namespace kit::gateway::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recording::test::FakeCamera;
using recording::test::FfProbe;
using recording::test::FfSound;

std::string RecordingSection(const fs::path& store, const std::string& extra = {}) {
  return "recording:\n  path: " + store.string() + "\n  segment_minutes: 1\n  min_free_mb: 0\n" +
         extra;
}

nlohmann::json Segments(const GatewayProcess& gateway, const std::string& camera) {
  const HttpReply r = gateway.Get("/api/cameras/" + camera + "/recordings?from=0");
  return r.status == 200 ? r.json()["segments"] : nlohmann::json::array();
}

// Waits until `accept` likes the camera's list of segments; the last list seen.
nlohmann::json WaitForSegments(const GatewayProcess& gateway, const std::string& camera,
                               const std::function<bool(const nlohmann::json&)>& accept,
                               std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  nlohmann::json segments = Segments(gateway, camera);
  while (!accept(segments) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    segments = Segments(gateway, camera);
  }
  return segments;
}

// Downloads a URL of vsgate's into a file of the scratch directory.
std::string Download(const GatewayProcess& gateway, const std::string& path,
                     const std::string& file) {
  const HttpReply r = gateway.Get(path);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body.substr(0, 200);
  const std::string out = kit::test::scratch_dir() + "/" + file;
  std::ofstream(out, std::ios::binary) << r.body;
  return out;
}

TEST(RecordingProgram, VsgateKilledMidSegmentLeavesAPlayableFileAndAConsistentIndex) {
  SimulatedCameras cameras(1, [](int, emulator::Options& o) {
    o.frame_rate = 25;
    o.key_interval = 25;
    o.resolution = 6;  // QCIF
  });
  const fs::path store = fs::path(kit::test::scratch_dir()) / "killed-store";
  GatewayOptions options;
  options.extra_sections = RecordingSection(store, "  mode: continuous\n");
  auto gateway = std::make_unique<GatewayProcess>(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway->Start(why)) << why;
  ASSERT_TRUE(gateway->WaitForStreaming(1, 20s)) << gateway->Log();
  // A few seconds into its first segment, and its row up to date.
  nlohmann::json open = WaitForSegments(
      *gateway, "cam0",
      [](const nlohmann::json& s) {
        return s.size() == 1 && s[0]["open"] == true &&
               s[0]["end_ms"].get<std::int64_t>() - s[0]["start_ms"].get<std::int64_t>() >= 3000;
      },
      20s);
  ASSERT_EQ(open.size(), 1u) << open.dump() << gateway->Log();
  gateway->Signal(SIGKILL);
  ASSERT_TRUE(gateway->WaitForExit(5s).has_value());

  const fs::path file = store / open[0]["path"].get<std::string>();
  const auto left = FfProbe(file.string());
  ASSERT_TRUE(left.ok) << left.error;
  EXPECT_EQ(left.codec, "mpeg4");
  // Three seconds at 25 fps, less a last second the writer had not synced.
  EXPECT_GE(left.frames, 50);
  // The camera's sound, as long as its pictures within a second.
  const auto sound = FfSound(file.string());
  EXPECT_NEAR(static_cast<double>(sound.size()) / 8000, left.frames / 25.0, 1.0) << sound.size();

  // The next start closes the row from the file and records on in a new one.
  options.host = gateway->host();
  gateway = std::make_unique<GatewayProcess>(cameras, options);
  ASSERT_TRUE(gateway->Start(why)) << why;
  EXPECT_NE(gateway->Log().find("index opened"), std::string::npos) << gateway->Log();
  const nlohmann::json after = WaitForSegments(
      *gateway, "cam0", [](const nlohmann::json& s) { return s.size() == 2 && s[1]["bytes"] > 0; },
      20s);
  ASSERT_EQ(after.size(), 2u) << after.dump() << gateway->Log();
  const nlohmann::json& killed = after[0];
  EXPECT_EQ(killed["id"], open[0]["id"]);
  EXPECT_EQ(killed["open"], false);
  EXPECT_EQ(killed["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_GE(killed["end_ms"].get<std::int64_t>() - killed["start_ms"].get<std::int64_t>(), 2000)
      << killed;
  EXPECT_EQ(after[1]["open"], true);
  EXPECT_NE(after[1]["path"], killed["path"]);
  // The repair is told.
  EXPECT_NE(gateway->Log().find(killed["path"].get<std::string>() +
                                ": left open by an interruption, closed at "),
            std::string::npos)
      << gateway->Log();
  // The file as vsgate hands it out plays.
  const auto downloaded = FfProbe(Download(
      *gateway, "/api/recordings/" + std::to_string(killed["id"].get<std::int64_t>()) + ".avi",
      "killed.avi"));
  EXPECT_TRUE(downloaded.ok) << downloaded.error;
  EXPECT_EQ(downloaded.frames, left.frames);
}

// Segments of three days ago and of yesterday, written by the store itself,
// with the index lost: vsgate rebuilds it, plays yesterday's as AVI and MP4,
// and a reload that keeps two days drops exactly the older ones.
TEST(RecordingProgram, EarlierDaysPlayAndAReloadedAgeLimitDropsExactlyTheOldest) {
  const fs::path store = fs::path(kit::test::scratch_dir()) / "old-store";
  {
    recording::SegmentStoreConfig config;
    config.root = store;
    config.min_free_bytes = 0;
    std::string error;
    auto writer = recording::test::OpenRecorders(config, error);
    ASSERT_TRUE(writer) << error;
    FakeCamera camera(10, 10, 72h);
    recording::CameraRecordingConfig continuous;
    continuous.mode = recording::RecordMode::Continuous;
    continuous.segment = 1min;
    writer->AddCamera("cam0", continuous);
    writer->OnStreamFormat("cam0", camera.format());
    auto feed = [&](std::chrono::seconds length) {
      const std::int64_t until = camera.now_us() + length.count() * 1'000'000;
      while (camera.now_us() < until) writer->OnVideoFrame("cam0", camera.Next());
    };
    for (const auto skip : {0h, 1h, 47h, 1h}) {  // 72 and 71 hours ago, 24 and 23 hours ago
      camera.Skip(skip);
      writer->OnStreamFormat("cam0", camera.format());
      feed(20s);
      writer->OnStreamStopped("cam0");
      writer->Drain();
    }
  }
  fs::remove(store.string() + ".sqlite3");

  SimulatedCameras cameras(1);
  GatewayOptions options;
  options.extra_sections = RecordingSection(store);
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  nlohmann::json all = Segments(gateway, "cam0");
  ASSERT_EQ(all.size(), 4u) << all.dump() << gateway.Log();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t day = 24 * 3600 * 1000;
  std::set<std::string> older, newer;
  for (const auto& s : all) {
    EXPECT_EQ(s["open"], false);
    (now_ms - s["start_ms"].get<std::int64_t>() > 2 * day ? older : newer)
        .insert(s["path"].get<std::string>());
  }
  ASSERT_EQ(older.size(), 2u) << all.dump();
  // Yesterday's first segment downloads as its file and as an MP4 copy.
  const std::string yesterday =
      "/api/recordings/" + std::to_string(all[2]["id"].get<std::int64_t>());
  for (const char* kind : {".avi", ".mp4"}) {
    const auto probe =
        FfProbe(Download(gateway, yesterday + kind, std::string("yesterday") + kind));
    EXPECT_TRUE(probe.ok) << kind << ": " << probe.error;
    EXPECT_GE(probe.frames, 190) << kind;  // twenty seconds at 10 fps
  }

  // A player that seeks asks for a range of the file.
  std::ifstream original(store / all[2]["path"].get<std::string>(), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(original)),
                          std::istreambuf_iterator<char>());
  const HttpReply range = HttpRequest(gateway.host(), gateway.http_port(), "GET",
                                      yesterday + ".avi", {}, {{"Range", "bytes=1000-1999"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, whole.substr(1000, 1000));

  gateway.WriteConfig(cameras.CamerasYaml(),
                      RecordingSection(store, "  retention:\n    days: 2\n"));
  gateway.Signal(SIGHUP);
  const nlohmann::json kept = WaitForSegments(
      gateway, "cam0", [](const nlohmann::json& s) { return s.size() == 2; }, 10s);
  std::set<std::string> kept_paths;
  for (const auto& s : kept) kept_paths.insert(s["path"].get<std::string>());
  EXPECT_EQ(kept_paths, newer) << gateway.Log();
  // One line for the batch, once its files are gone too.
  const std::string removal = "retention removed 2 segments (";
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       gateway.Log().find(removal) == std::string::npos &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(gateway.Log().find(removal), std::string::npos) << gateway.Log();
  EXPECT_NE(gateway.Log().find("MiB; cam0 2)"), std::string::npos) << gateway.Log();
  for (const auto& path : older) EXPECT_FALSE(fs::exists(store / path)) << path;
  for (const auto& path : newer) EXPECT_TRUE(fs::exists(store / path)) << path;
  const HttpReply metrics = gateway.Get("/metrics");
  EXPECT_NE(metrics.body.find("vsgate_recording_removed_segments_total 2"), std::string::npos)
      << metrics.body;
}

// The section added, moved and removed by SIGHUP, with no restart: each
// store's segments end closed, and the cameras record on in the new one.
TEST(RecordingProgram, ARecordingSectionAddedMovedAndRemovedByAReloadTakesEffectAtOnce) {
  SimulatedCameras cameras(1);
  GatewayProcess gateway(cameras, {});
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  EXPECT_EQ(gateway.Get("/api/cameras/cam0/recordings").json()["recording"], false);
  EXPECT_NE(gateway.Log().find(" with 1 camera from "), std::string::npos) << gateway.Log();

  const fs::path first = fs::path(kit::test::scratch_dir()) / "added-store";
  const fs::path second = fs::path(kit::test::scratch_dir()) / "moved-store";
  const auto logged = [&](const std::string& text) {
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         gateway.Log().find(text) == std::string::npos && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(50ms);
    return gateway.Log().find(text) != std::string::npos;
  };
  const auto recording = [&] {
    return WaitForSegments(
        gateway, "cam0", [](const nlohmann::json& s) { return s.size() == 1 && s[0]["bytes"] > 0; },
        20s);
  };
  gateway.WriteConfig(cameras.CamerasYaml(), RecordingSection(first, "  mode: continuous\n"));
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(logged("store " + first.string())) << gateway.Log();
  const nlohmann::json in_first = recording();
  ASSERT_EQ(in_first.size(), 1u) << in_first.dump() << gateway.Log();

  gateway.WriteConfig(cameras.CamerasYaml(), RecordingSection(second, "  mode: continuous\n"));
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(logged("store " + second.string())) << gateway.Log();
  const nlohmann::json in_second = recording();
  ASSERT_EQ(in_second.size(), 1u) << in_second.dump() << gateway.Log();
  EXPECT_TRUE(fs::exists(second / in_second[0]["path"].get<std::string>()));

  gateway.WriteConfig(cameras.CamerasYaml(), "");
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(gateway.WaitForCameras(
      [&](const nlohmann::json&) {
        return gateway.Get("/api/cameras/cam0/recordings").json()["recording"] == false;
      },
      10s))
      << gateway.Log();
  EXPECT_TRUE(gateway.running());
  EXPECT_EQ(gateway.Log().find("takes a restart"), std::string::npos) << gateway.Log();

  // Each store's segment was finished as a playable file.
  for (const auto& [store, path] :
       {std::pair{first, in_first[0]["path"]}, std::pair{second, in_second[0]["path"]}}) {
    const auto probe = FfProbe((store / path.get<std::string>()).string());
    EXPECT_TRUE(probe.ok) << store << ": " << probe.error;
    EXPECT_GT(probe.frames, 0) << store;
  }
  EXPECT_EQ(gateway.Log().find("left open"), std::string::npos) << gateway.Log();
}

// A camera that cannot record makes the part, and /healthz, degraded.
TEST(RecordingProgram, ACameraThatCannotRecordLeavesTheGatewayDegraded) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  const fs::path store = fs::path(kit::test::scratch_dir()) / "full-store";
  // More free space than any test disk has: the disk counts as full.
  options.extra_sections =
      "recording:\n  path: " + store.string() + "\n  mode: continuous\n  min_free_mb: 1048576\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  nlohmann::json health;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    health = gateway.Get("/healthz").json();
    if (health["parts"].contains("recording")) break;
  }
  EXPECT_EQ(health["status"], "degraded") << health;
  EXPECT_EQ(health["streaming"], 1) << health;
  EXPECT_EQ(health["parts"]["recording"]["status"], "degraded") << health;
  EXPECT_NE(health["parts"]["recording"].value("reason", "").find("cam0: disk full"),
            std::string::npos)
      << health;
}

}  // namespace
}  // namespace kit::gateway::test
