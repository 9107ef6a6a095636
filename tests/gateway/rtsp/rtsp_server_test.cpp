// The RTSP server alone: a camera's stream played into it as the hub's
// listener calls bring it, read back by real RTSP clients (ffprobe, and a
// bare DESCRIBE), without a device, a hub or the rest of vsgate.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <list>
#include <thread>

#include "loopback.h"
#include "rtsp/rtsp_server.h"
#include "rtsp/rtsp_settings.h"
#include "rtsp_clients.h"
#include "synthetic_camera.h"

namespace kit::gateway::rtsp {
namespace {

using namespace std::chrono_literals;
using gateway::test::SyntheticCamera;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    static const char* kHex = "0123456789abcdef";
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// The SDP's config=HEX of the video, in lower case.
std::string ConfigInSdp(const std::string& sdp) {
  const std::size_t at = sdp.find("config=");
  if (at == std::string::npos) return "";
  std::string hex =
      sdp.substr(at + 7, sdp.find_first_not_of("0123456789abcdefABCDEF", at + 7) - at - 7);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

class RtspServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtspSettings config;
    config.listen = {kit::test::unique_loopback_address(), 0};
    host_ = config.listen.host;
    server_ = std::make_unique<RtspServer>(config, nullptr);
    std::string why;
    ASSERT_TRUE(server_->Start(why)) << why;
    CameraConfig door;
    door.name = "door";
    door.audio = false;
    server_->SetCameras({door});
  }
  void TearDown() override {
    StopPlaying();
    server_->Stop();
  }

  // A camera that lives as long as the test's fixture (a player may be
  // feeding from it until TearDown).
  SyntheticCamera& Camera(int width = 176, int height = 144) {
    return cameras_.emplace_back("door", width, height);
  }

  // The camera's stream into the server at the camera's own pace, on a
  // thread as a camera's is, until StopPlaying.
  void Play(SyntheticCamera& camera) {
    camera.StartStream(*server_);
    playing_ = true;
    player_ = std::thread([this, &camera] {
      while (playing_) {
        camera.SendFrames(*server_, 1);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  void StopPlaying() {
    playing_ = false;
    if (player_.joinable()) player_.join();
  }
  std::string Url(const std::string& path) const {
    return "rtsp://" + host_ + ":" + std::to_string(server_->port()) + path;
  }
  std::string DescribeStatus(const std::string& path) const {
    const std::string reply = gateway::test::Describe(host_, server_->port(), Url(path));
    return reply.substr(0, reply.find("\r\n"));
  }

  std::string host_;
  std::unique_ptr<RtspServer> server_;
  std::atomic<bool> playing_{false};
  std::thread player_;
  std::list<SyntheticCamera> cameras_;
};

TEST_F(RtspServerTest, FramesFedAsTheHubFeedsThemReachRealClients) {
  SyntheticCamera& door = Camera();
  Play(door);
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    const gateway::test::Received got = gateway::test::Probe(Url("/door"), transport, 3);
    EXPECT_NE(got.codecs.find("mpeg4"), std::string::npos) << got.raw;
    // Ten a second for three seconds, from a key frame on.
    EXPECT_GE(got.video, 15) << got.raw;
    EXPECT_GE(got.video_keys, 2) << got.raw;
    EXPECT_LT(got.longest_video_gap, 1.0) << got.raw;
  }
  MetricsWriter metrics;
  server_->Metrics(metrics);
  EXPECT_NE(metrics.Render().find("vsgate_rtsp_video_frames_sent_total{camera=\"door\"}"),
            std::string::npos);
}

// DESCRIBE answers from what the listener calls said: 404 for a camera not
// mounted, 503 until the camera streams and after it stopped, the stream's
// own headers in the SDP while it streams.
TEST_F(RtspServerTest, ADescribeAnswersByWhatTheCameraLastSaid) {
  EXPECT_EQ(DescribeStatus("/nosuch"), "RTSP/1.0 404 Not Found");
  EXPECT_EQ(DescribeStatus("/door"), "RTSP/1.0 503 Service Unavailable");

  SyntheticCamera& door = Camera();
  Play(door);
  const std::string sdp = gateway::test::Describe(host_, server_->port(), Url("/door"));
  EXPECT_EQ(sdp.rfind("RTSP/1.0 200 OK", 0), 0u) << sdp;
  EXPECT_EQ(ConfigInSdp(sdp), Hex(door.stream().config)) << sdp;

  StopPlaying();
  server_->OnStreamStopped("door", 0);
  EXPECT_EQ(DescribeStatus("/door"), "RTSP/1.0 503 Service Unavailable");

  // Back with another picture size: the next client gets the new headers.
  SyntheticCamera& larger = Camera(352, 288);
  Play(larger);
  const std::string again = gateway::test::Describe(host_, server_->port(), Url("/door"));
  EXPECT_EQ(again.rfind("RTSP/1.0 200 OK", 0), 0u) << again;
  EXPECT_EQ(ConfigInSdp(again), Hex(larger.stream().config)) << again;
  EXPECT_NE(Hex(larger.stream().config), Hex(door.stream().config));
}

}  // namespace
}  // namespace kit::gateway::rtsp
