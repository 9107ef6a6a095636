// A key frame is published once and reaches every consumer as the camera
// sent it: an RTSP client, the recording and the live view get its
// configuration headers exactly once, so that nothing in the gateway trims
// or adds them again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "command_output.h"
#include "gateway_fixture.h"
#include "scratch_dir.h"

namespace kit::gateway::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What is wrong with the headers of an MPEG-4 elementary stream: every
// intra picture must follow the configuration once, and the configuration
// appear nowhere else, whole. "" when nothing is.
std::string HeaderFaults(const Bytes& es, const Bytes& config) {
  int configs = 0, sequences = 0, intra = 0, intra_after_config = 0;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB0) {
      ++sequences;
      if (i + config.size() <= es.size() &&
          std::equal(config.begin(), config.end(), es.begin() + i))
        ++configs;
    }
    if (es[i + 3] == 0xB6 && (es[i + 4] >> 6) == 0) {
      ++intra;
      // Right after the configuration, or after a group-of-pictures header
      // right after it.
      size_t start = i;
      if (start >= 7 && es[start - 7] == 0 && es[start - 6] == 0 && es[start - 5] == 1 &&
          es[start - 4] == 0xB3)
        start -= 7;
      if (start >= config.size() &&
          std::equal(config.begin(), config.end(), es.begin() + (start - config.size())))
        ++intra_after_config;
    }
  }
  std::string faults;
  if (intra < 2) faults += "only " + std::to_string(intra) + " intra pictures; ";
  if (sequences != configs)
    faults += std::to_string(sequences - configs) + " sequence headers that are not the config; ";
  if (configs != intra)
    faults +=
        std::to_string(configs) + " configs for " + std::to_string(intra) + " intra pictures; ";
  if (intra_after_config != intra)
    faults += std::to_string(intra - intra_after_config) + " intra pictures without the config; ";
  return faults;
}

// The video of `input` as an elementary stream, copied by ffmpeg.
Bytes CopyVideo(const std::string& input_args, const std::string& name) {
  const std::string out = kit::test::scratch_dir() + "/" + name + ".m4v";
  const auto r = kit::test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                       input_args + " -an -c:v copy -f m4v " + out + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.text;
  return ReadFile(out);
}

TEST(ConsumersShareBlocks, AKeyFrameReachesRtspRecordingAndLiveViewWithItsHeadersOnce) {
  SimulatedCameras cameras(1, [](int, emulator::Options& o) {
    o.frame_rate = 25;
    o.key_interval = 10;
    o.resolution = 6;  // QCIF
  });
  const fs::path store = fs::path(kit::test::scratch_dir()) / "shared-blocks-store";
  GatewayOptions options;
  options.extra_sections = "recording:\n  path: " + store.string() +
                           "\n  segment_minutes: 1\n  min_free_mb: 0\n  mode: continuous\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  const Bytes config = FromHex(gateway.Get("/api/cameras/cam0").json()["stream"]["config"]);
  ASSERT_GE(config.size(), 8u);

  // RTSP: the payloads as they came.
  const Bytes rtsp =
      CopyVideo("-rtsp_transport tcp -i " + gateway.rtsp_url("cam0") + " -t 3", "rtsp");
  EXPECT_EQ(HeaderFaults(rtsp, config), "") << "RTSP, " << rtsp.size() << " bytes";

  // The live view decodes the frames as they came (its decoder is given no
  // configuration of its own).
  const HttpReply live = gateway.Get("/api/cameras/cam0/live.jpg");
  EXPECT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.content_type, "image/jpeg");

  // The recording: the segment's frames as they were written.
  nlohmann::json segments;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    segments = gateway.Get("/api/cameras/cam0/recordings?from=0").json()["segments"];
    if (!segments.empty() &&
        segments[0]["end_ms"].get<std::int64_t>() - segments[0]["start_ms"].get<std::int64_t>() >=
            2000)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(segments.empty()) << gateway.Log();
  const HttpReply avi = gateway.Get("/api/recordings/" +
                                    std::to_string(segments[0]["id"].get<std::int64_t>()) + ".avi");
  ASSERT_EQ(avi.status, 200) << avi.body.substr(0, 200);
  const std::string avi_path = kit::test::scratch_dir() + "/shared-blocks.avi";
  std::ofstream(avi_path, std::ios::binary) << avi.body;
  const Bytes recorded = CopyVideo("-i " + avi_path, "recorded");
  EXPECT_EQ(HeaderFaults(recorded, config), "") << "recording, " << recorded.size() << " bytes";
}

}  // namespace
}  // namespace kit::gateway::test
