// Cameras in H.264 through vsgate's RTSP server (rtsp://HOST:8554/NAME/h264),
// played by the clients people use, sharing the camera's one encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "command_output.h"
#include "gateway_fixture.h"
#include "rtsp_clients.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

using kit::test::CommandOutput;
using kit::test::RunCommand;

// Runs a gateway process against two simulated cameras. Boot is called by the tests themselves and
// not from SetUp, so a test can fill in its GatewayOptions first; the checks then go through RTSP
// clients, the gateway's metrics and its camera states.
class GatewayH264 : public ::testing::Test {
 protected:
  // Two cameras: cam0 sends A-law, cam1 µ-law; 25 frames a second with a
  // key frame each second.
  void Boot(GatewayOptions options = {}) {
    cameras_ = std::make_unique<SimulatedCameras>(2, [](int i, emulator::Options& o) {
      o.frame_rate = 25;
      o.key_interval = 25;
      o.resolution = 6;  // QCIF keeps the clients' decoding cheap
      o.audio_law = i;
    });
    // Appended to what the test set. A linger of one second keeps the wait for an idle encoder to
    // stop short.
    options.extra_sections += "h264:\n  linger_seconds: 1\n";
    gateway_ = std::make_unique<GatewayProcess>(*cameras_, std::move(options));
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    ASSERT_TRUE(gateway_->WaitForStreaming(2, 20s)) << gateway_->Log();
  }

  std::string H264Url(const std::string& camera) const {
    return gateway_->rtsp_url(camera) + "/h264";
  }

  // A sample of /metrics ("name{camera=\"cam0\"}"), -1 when absent.
  double Metric(const std::string& sample) const {
    const std::string text = gateway_->Get("/metrics").body;
    // The newline ties the match to the start of a line and the space to the end of the sample's
    // name, so neither a comment line nor a longer name can match.
    const size_t at = text.find("\n" + sample + " ");
    if (at == std::string::npos) return -1;
    // The 2 skips the newline and the space around the name, leaving atof at the first character
    // of the value.
    return std::atof(text.c_str() + at + sample.size() + 2);
  }

  // Polls until the sample equals the value exactly, which suits small whole counts. Waiting for 0
  // is not met by an absent sample, since Metric gives -1 for that.
  bool WaitForMetric(const std::string& sample, double value, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Metric(sample) == value) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Declared before the gateway, which is built from these cameras: members are destroyed in
  // reverse order, so the gateway goes first.
  std::unique_ptr<SimulatedCameras> cameras_;
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(GatewayH264, FfprobeSeesH264WithTheDevicesSoundOverTcpAndUdp) {
  Boot();
  struct Case {
    std::string camera, transport, law;
  };
  for (const Case& c : {Case{"cam0", "tcp", "pcm_alaw"}, Case{"cam0", "udp", "pcm_alaw"},
                        Case{"cam1", "tcp", "pcm_mulaw"}}) {
    const std::string what = c.camera + " " + c.transport;
    const Received r = Probe(H264Url(c.camera), c.transport, 4);
    EXPECT_NE(r.codecs.find("h264,Constrained Baseline"), std::string::npos)
        << what << "\n"
        << r.raw.substr(0, 500);
    EXPECT_NE(r.codecs.find(c.law), std::string::npos) << what;
    EXPECT_GE(r.video, 80) << what;  // 25 fps for 4 s, less the wait for a key frame
    EXPECT_LT(r.longest_video_gap, 0.5) << what;
    EXPECT_GE(r.audio, 10) << what;
    // An IDR at each of the device's key frames (one a second), and only
    // there: a loaded machine may lose one over UDP, never add any.
    EXPECT_GE(r.video_keys, 2) << what;
    // Four seconds at one key frame a second make about 4, with room on both sides for where the
    // probe begins and ends.
    EXPECT_LE(r.video_keys, 6) << what;
  }
  // The plain URL and /mpeg4 stay the passthrough.
  for (const std::string& url :
       {gateway_->rtsp_url("cam0"), gateway_->rtsp_url("cam0") + "/mpeg4"}) {
    const Received r = Probe(url, "tcp", 2);
    EXPECT_NE(r.codecs.find("mpeg4"), std::string::npos) << url << "\n" << r.raw.substr(0, 300);
    EXPECT_EQ(r.codecs.find("h264"), std::string::npos) << url;
  }
}

TEST_F(GatewayH264, FfmpegDecodesTenSecondsOfPictureAndSound) {
  Boot();
  // The picture's checksums go to standard output, where 2>&1 mixes in ffmpeg's complaints; the
  // sound's go to a file so that the two can be counted apart. timeout ends a hung client with a
  // non-zero status.
  const CommandOutput o = RunCommand(
      "timeout 40 ffmpeg -nostdin -v error -rtsp_transport tcp -t 10 -i " + H264Url("cam0") +
      " -map 0:v -f framemd5 - -map 0:a -y -f framemd5 sound.md5 2>&1");
  ASSERT_EQ(o.status, 0) << o.text.substr(0, 1000);
  int frames = 0, errors = 0;
  std::istringstream lines(o.text);
  std::string line;
  while (std::getline(lines, line)) {
    // A framemd5 line for a frame begins with its stream index, 0 here as each output has one
    // stream; header lines begin with # and are not counted.
    frames += !line.empty() && line[0] == '0';
    errors += !line.empty() && line[0] == '[';  // a decoder's complaint
  }
  EXPECT_GE(frames, 230) << o.text.substr(0, 500);  // 10 s at 25 fps
  EXPECT_LE(frames, 260);
  EXPECT_EQ(errors, 0) << o.text.substr(0, 1000);
  FILE* sound = std::fopen("sound.md5", "r");
  ASSERT_NE(sound, nullptr);
  int sound_frames = 0;
  char buf[512];
  while (std::fgets(buf, sizeof buf, sound) != nullptr) sound_frames += buf[0] == '0';
  std::fclose(sound);
  EXPECT_GE(sound_frames, 20);
  // Every picture the device sent was encoded.
  EXPECT_EQ(Metric("vsgate_h264_frames_dropped_total{camera=\"cam0\"}"), 0);
  // Zero and not -1, so this also shows that the gateway reports the counter.
  EXPECT_EQ(Metric("vsgate_h264_frames_broken_total{camera=\"cam0\"}"), 0);
}

TEST_F(GatewayH264, GstreamerRtspsrcDecodesPictureAndSound) {
  Boot();
  // An empty string from RtspsrcFailure means the pipeline worked; otherwise the text shows up in
  // the failed comparison.
  for (const char* protocols : {"tcp", "udp"})
    EXPECT_EQ(RtspsrcFailure(H264Url("cam0"), protocols, "rtph264depay ! avdec_h264"), "")
        << protocols;
}

TEST_F(GatewayH264, ClientsShareOneEncoderThatStopsAfterTheLastAndStartsAgain) {
  Boot();
  const std::string encoders = "vsgate_h264_encoders{camera=\"cam0\"}";
  const std::string started = "vsgate_h264_encoders_started_total{camera=\"cam0\"}";
  EXPECT_EQ(Metric(encoders), -1);  // nothing encodes before it is asked for
  // Both probes run on threads of their own so that they overlap, one over TCP and one over UDP,
  // while this thread watches the metrics.
  auto first = std::async(std::launch::async, [&] { return Probe(H264Url("cam0"), "tcp", 5); });
  auto second = std::async(std::launch::async, [&] { return Probe(H264Url("cam0"), "udp", 5); });
  ASSERT_TRUE(WaitForMetric(encoders, 1, 15s)) << gateway_->Log();
  // Still inside the five-second probes: by now the second client has had time to join, and a
  // second encoder would show in both metrics.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Metric(encoders), 1);
  EXPECT_EQ(Metric(started), 1);
  const Received a = first.get();
  const Received b = second.get();
  EXPECT_GE(a.video, 80) << a.raw.substr(0, 300);
  EXPECT_GE(b.video, 80) << b.raw.substr(0, 300);
  // The camera itself still sees a single stream client, however many play from the gateway.
  EXPECT_EQ(cameras_->server(0).stream_clients(), 1);
  EXPECT_EQ(Metric("vsgate_h264_encoders{camera=\"cam1\"}"), -1);
  // linger_seconds: 1, then the encoder stops; the next client starts one.
  EXPECT_TRUE(WaitForMetric(encoders, 0, 10s)) << gateway_->Log();
  const Received again = Probe(H264Url("cam0"), "tcp", 2);
  EXPECT_GE(again.video, 30) << again.raw.substr(0, 300);
  // The total counts starts and not running encoders: one for the two clients together, one for
  // the client that came after the stop.
  EXPECT_EQ(Metric(started), 2);
}

TEST_F(GatewayH264, ACameraMayServeH264AtItsPlainUrl) {
  GatewayOptions options;
  // The leading spaces are part of the YAML, where indentation decides which entry a key belongs
  // to.
  options.camera_extra = "    rtsp_codec: h264\n";
  Boot(options);
  const Received plain = Probe(gateway_->rtsp_url("cam0"), "tcp", 2);
  EXPECT_NE(plain.codecs.find("h264"), std::string::npos) << plain.raw.substr(0, 300);
  EXPECT_NE(plain.codecs.find("pcm_alaw"), std::string::npos);
  // The setting changes what the plain URL serves; the /mpeg4 path still gives the passthrough.
  const Received passthrough = Probe(gateway_->rtsp_url("cam0") + "/mpeg4", "tcp", 2);
  EXPECT_NE(passthrough.codecs.find("mpeg4"), std::string::npos) << passthrough.raw.substr(0, 300);
}

TEST_F(GatewayH264, TheH264PathAsksForTheSameAccounts) {
  GatewayOptions options;
  options.rtsp_extra = "  users:\n    - user: viewer\n      password: s3cret\n";
  Boot(options);
  const std::string challenge = Describe(gateway_->host(), gateway_->rtsp_port(), H264Url("cam0"));
  // rfind with position 0 looks at the very start alone, so this checks that the reply begins with
  // the 401 status line. H264Url carries no account.
  EXPECT_EQ(challenge.rfind("RTSP/1.0 401", 0), 0u) << challenge;
  const std::string url = "rtsp://viewer:s3cret@" + gateway_->host() + ":" +
                          std::to_string(gateway_->rtsp_port()) + "/cam0/h264";
  const Received r = Probe(url, "tcp", 2);
  EXPECT_NE(r.codecs.find("h264"), std::string::npos) << r.raw.substr(0, 300);
  // Two seconds at 25 frames hold 50; the rest is room for the wait for a key frame.
  EXPECT_GE(r.video, 30);
}

TEST_F(GatewayH264, UnknownAndIdleCamerasAreRefusedAtOnce) {
  Boot();
  // ffprobe reports the server's refusal on standard error, so 2>&1 is needed for the status code
  // to reach o.text.
  CommandOutput o =
      RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -i rtsp://" + gateway_->host() +
                 ":" + std::to_string(gateway_->rtsp_port()) + "/nosuch/h264 2>&1");
  EXPECT_NE(o.text.find("404"), std::string::npos) << o.text;
  cameras_->server(1).Stop();
  // Waits until the gateway itself has noticed the loss. Asked earlier, it could still take cam1
  // for a streaming camera.
  ASSERT_TRUE(gateway_->WaitForCameras(
      [](const nlohmann::json& j) { return j["cameras"][1]["state"] != "streaming"; }, 60s));
  o = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -i " + H264Url("cam1") + " 2>&1");
  // A known camera without a stream is told apart from an unknown name: 503 here, 404 above.
  EXPECT_NE(o.text.find("503"), std::string::npos) << o.text;
}

}  // namespace
}  // namespace kit::gateway::test
