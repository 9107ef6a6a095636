// Cameras played through vsgate's RTSP server by the clients people use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "command_output.h"
#include "gateway_fixture.h"
#include "rtsp_clients.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

using kit::test::CommandOutput;
using kit::test::RunCommand;

// Holds the simulated cameras and the gateway process that plays them. Members are destroyed in
// reverse order, so the gateway is gone before the cameras it is connected to.
class GatewayRtsp : public ::testing::Test {
 protected:
  // Returns once every camera is streaming, so the tests can count frames from the start. It has
  // to return void, because the ASSERT macros leave the function with a plain return.
  void Boot(int count, GatewayOptions options = {}) {
    cameras_ = std::make_unique<SimulatedCameras>(count, [](int, emulator::Options& o) {
      o.frame_rate = 25;
      o.key_interval = 25;
      o.resolution = 6;  // QCIF keeps the clients' decoding cheap
    });
    gateway_ = std::make_unique<GatewayProcess>(*cameras_, std::move(options));
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    ASSERT_TRUE(gateway_->WaitForStreaming(static_cast<size_t>(count), 20s)) << gateway_->Log();
  }

  std::unique_ptr<SimulatedCameras> cameras_;
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(GatewayRtsp, FfprobeReceivesVideoAndSoundForSecondsOverTcpAndUdp) {
  Boot(1);
  for (const char* transport : {"tcp", "udp"}) {
    // The cameras and the gateway stay up between the two transports, so the second client joins a
    // stream that is already running.
    const Received r = Probe(gateway_->rtsp_url("cam0"), transport, 4);
    EXPECT_NE(r.codecs.find("mpeg4"), std::string::npos) << transport << "\n"
                                                         << r.raw.substr(0, 500);
    EXPECT_NE(r.codecs.find("pcm_alaw"), std::string::npos) << transport;
    EXPECT_GE(r.video, 80) << transport;  // 25 fps for 4 s, less the wait for a key frame
    EXPECT_GE(r.video_span(), 3.0) << transport;
    EXPECT_LT(r.longest_video_gap, 0.5) << transport;
    // At 256 ms a payload, 4 seconds hold about 15 sound packets; 10 allows for a late start.
    EXPECT_GE(r.audio, 10) << transport;
  }
  // Both players have left by now, so the one connection that remains is the gateway's own.
  EXPECT_EQ(cameras_->server(0).stream_clients(), 1);
}

// The device sends a sound payload once its last sample is taken, with the
// picture of that moment: the payload's sound began its length (256 ms)
// before. Over TCP packets come in the order they were sent, so the sound
// packets' times are compared with the picture sent just before them; the
// smallest difference is where a payload starts.
double SoundStartBeforeItsPicture(const std::string& raw) {
  std::istringstream lines(raw);
  std::string line;
  // Without a sound packet after a picture the result stays 1e9, which fails the upper bound in
  // the test below. With a picture at 2.000 and sound at 1.744 the difference is -0.256.
  double picture = -1, smallest = 1e9;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double t = std::atof(line.c_str() + comma + 1);
    if (line.compare(0, comma, "video") == 0) picture = t;
    // Sound that comes before the first picture has nothing to be compared with and is skipped.
    if (line.compare(0, comma, "audio") == 0 && picture >= 0)
      smallest = std::min(smallest, t - picture);
  }
  return smallest;
}

TEST_F(GatewayRtsp, SoundKeepsInStepWithThePicture) {
  Boot(1);
  // Only TCP will do here, since the comparison relies on packets arriving in the order they were
  // sent.
  const Received r = Probe(gateway_->rtsp_url("cam0"), "tcp", 5);
  ASSERT_GE(r.audio, 10) << r.raw.substr(0, 300);
  // Stamped on arrival the sound would start about 0.1 s after its picture.
  const double lead = SoundStartBeforeItsPicture(r.raw);
  // The expected lead is about -0.256, so the two bounds leave roughly 0.15 s on either side for
  // jitter.
  EXPECT_LT(lead, -0.1) << r.raw.substr(0, 1000);
  EXPECT_GT(lead, -0.4) << r.raw.substr(0, 1000);
}

// One packet as ffprobe lists it: "codec_type=audio|pts=1234|pts_time=...|duration=160".
struct ProbedPacket {
  bool audio = false;
  long long pts = 0;
  double time = 0;
  long long duration = 0;
};

// `only`: one media type ("audio") or "" for all. With one, ffmpeg leaves
// the time stamps as they came; with several it aligns them by RTCP.
std::vector<ProbedPacket> ProbePackets(const std::string& url, const std::string& transport,
                                       const std::string& only, int seconds, std::string& raw) {
  const std::string media = only.empty() ? "" : " -allowed_media_types " + only;
  raw =
      RunCommand("timeout " + std::to_string(seconds + 20) + " ffprobe -v error -rtsp_transport " +
                 transport + media + " -read_intervals %+" + std::to_string(seconds) +
                 " -show_entries packet=codec_type,pts,pts_time,duration -of compact=p=0 -i " +
                 url + " 2>&1")
          .text;
  std::vector<ProbedPacket> packets;
  std::istringstream lines(raw);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedPacket p;
    bool seen = false;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      if (key == "codec_type") {
        p.audio = value == "audio";
        seen = value == "audio" || value == "video";
      }
      if (key == "pts") p.pts = std::atoll(value.c_str());
      if (key == "pts_time") p.time = std::atof(value.c_str());
      if (key == "duration") p.duration = std::atoll(value.c_str());
    }
    if (seen) packets.push_back(p);
  }
  return packets;
}

// Sound time stamps count samples (RFC 3551): over 30 s, every sound packet
// of an RTSP client of the sound over TCP and over UDP starts where the one
// before it ended. Then a client of both streams over TCP (packets in the
// order sent), which aligns them by RTCP as players do, finds the sound in
// the same place beside the picture all along, to within the gateway's
// bound on the sound clock's drift (40 ms) and a picture's interval.
TEST_F(GatewayRtsp, SoundTimeStampsAdvanceByTheSamplesSentForThirtySeconds) {
  Boot(1);
  constexpr int kSeconds = 30;
  std::string tcp_raw, udp_raw, both_raw;
  const std::string url = gateway_->rtsp_url("cam0");
  // One after the other, each once the last session has gone.
  const auto after_the_last = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (gateway_->Get("/metrics").body.find("vsgate_rtsp_media{camera=\"cam0\"} 0") ==
           std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the session did not end";
      std::this_thread::sleep_for(50ms);
    }
  };
  // A machine loaded far past its cores can hold a payload up for long
  // enough that the gateway moves the sound clock: each move is counted, and
  // only those steps may differ.
  const auto moves = [&] {
    const std::string body = gateway_->Get("/metrics").body;
    const std::string key = "vsgate_rtsp_sound_clock_moves_total{camera=\"cam0\"} ";
    const size_t at = body.find(key);
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + key.size());
  };
  const int moves_before = moves();
  ASSERT_GE(moves_before, 0);
  const std::vector<ProbedPacket> by_tcp = ProbePackets(url, "tcp", "audio", kSeconds, tcp_raw);
  after_the_last();
  const int tcp_moves = moves() - moves_before;
  const std::vector<ProbedPacket> by_udp = ProbePackets(url, "udp", "audio", 10, udp_raw);
  after_the_last();
  const int udp_moves = moves() - moves_before - tcp_moves;
  for (const auto* packets : {&by_tcp, &by_udp}) {
    const std::string& raw = packets == &by_tcp ? tcp_raw : udp_raw;
    SCOPED_TRACE(packets == &by_tcp ? "tcp" : "udp");
    std::vector<ProbedPacket> sound;
    for (const ProbedPacket& p : *packets)
      if (p.audio) sound.push_back(p);
    // 30 s of 8 kHz sound, less the wait for the first key frame.
    long long samples = 0;
    for (const ProbedPacket& p : sound) samples += p.duration;
    EXPECT_GE(samples, 8000LL * ((packets == &by_tcp ? kSeconds : 10) - 3)) << raw.substr(0, 500);
    int off = 0;
    std::string first_off;
    for (size_t i = 1; i < sound.size(); ++i) {
      if (sound[i].pts == sound[i - 1].pts + sound[i - 1].duration) continue;
      if (off++ == 0)
        first_off = "packet " + std::to_string(i) + ": " + std::to_string(sound[i - 1].pts) +
                    " + " + std::to_string(sound[i - 1].duration) + " -> " +
                    std::to_string(sound[i].pts);
    }
    EXPECT_LE(off, packets == &by_tcp ? tcp_moves : udp_moves)
        << "of " << sound.size() << " sound packets; first " << first_off;
  }

  // Where the sound starts beside the picture sent just before it, in each
  // 5 s of the session: the same place all along.
  const std::vector<ProbedPacket> with_picture = ProbePackets(url, "tcp", "", 20, both_raw);
  std::vector<double> places;
  double picture = -1, smallest = 1e9, window_end = -1;
  for (const ProbedPacket& p : with_picture) {
    if (!p.audio) {
      picture = p.time;
      if (window_end < 0) window_end = p.time + 5;
      if (p.time >= window_end) {
        if (smallest < 1e9) places.push_back(smallest);
        smallest = 1e9;
        window_end += 5;
      }
    } else if (picture >= 0) {
      smallest = std::min(smallest, p.time - picture);
    }
  }
  ASSERT_GE(places.size(), 3u) << both_raw.substr(0, 500);
  const auto [low, high] = std::minmax_element(places.begin(), places.end());
  EXPECT_LT(*high - *low, 0.040 + 0.040) << ::testing::PrintToString(places);
}

TEST_F(GatewayRtsp, FfmpegDecodesEveryFrameAndTheSoundOfAMuLawCamera) {
  // Set up by hand instead of through Boot, because the sound law must be in the options before
  // the simulated camera is created.
  cameras_ = std::make_unique<SimulatedCameras>(1, [](int, emulator::Options& o) {
    o.frame_rate = 25;
    o.resolution = 6;
    o.audio_law = 1;
  });
  gateway_ = std::make_unique<GatewayProcess>(*cameras_, GatewayOptions{});
  std::string why;
  ASSERT_TRUE(gateway_->Start(why)) << why;
  ASSERT_TRUE(gateway_->WaitForStreaming(1, 20s)) << gateway_->Log();
  // One ffmpeg run writes two outputs: picture checksums to stdout, which RunCommand captures, and
  // sound checksums to a file, so that the two can be counted apart.
  const CommandOutput o =
      RunCommand("timeout 30 ffmpeg -nostdin -v error -rtsp_transport tcp -t 4 -i " +
                 gateway_->rtsp_url("cam0") +
                 " -map 0:v -f framemd5 - -map 0:a -y -f framemd5 sound.md5 2>&1");
  ASSERT_EQ(o.status, 0) << o.text.substr(0, 1000);
  // In framemd5 output the header lines start with '#' and a frame's line with its stream index.
  // Each output has a single stream, so its frames start with '0'.
  int frames = 0;
  std::istringstream lines(o.text);
  std::string line;
  while (std::getline(lines, line)) frames += !line.empty() && line[0] == '0';
  // 4 seconds at 25 fps are 100 frames; 75 leaves a second's worth for the start.
  EXPECT_GE(frames, 75) << o.text.substr(0, 500);
  FILE* sound = std::fopen("sound.md5", "r");
  ASSERT_NE(sound, nullptr);
  int sound_frames = 0;
  char buf[512];
  while (std::fgets(buf, sizeof buf, sound) != nullptr) sound_frames += buf[0] == '0';
  std::fclose(sound);
  EXPECT_GE(sound_frames, 5);
  // The checksums do not tell which codec was sent, so a second, short play asks for its name.
  const Received r = Probe(gateway_->rtsp_url("cam0"), "tcp", 2);
  EXPECT_NE(r.codecs.find("pcm_mulaw"), std::string::npos) << r.raw.substr(0, 300);
}

TEST_F(GatewayRtsp, GstreamerRtspsrcDecodesVideoAndSound) {
  Boot(1);
  for (const char* protocols : {"tcp", "udp"})
    EXPECT_EQ(RtspsrcFailure(gateway_->rtsp_url("cam0"), protocols, "rtpmp4vdepay ! avdec_mpeg4"),
              "")
        << protocols;
}

TEST_F(GatewayRtsp, TwoClientsShareTheCamerasOneConnection) {
  Boot(1);
  // Probe blocks until its client ends, so each runs on its own thread to make the two plays
  // overlap.
  auto first =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam0"), "tcp", 4); });
  auto second =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam0"), "udp", 4); });
  const Received a = first.get();
  const Received b = second.get();
  EXPECT_GE(a.video, 80) << a.raw.substr(0, 300);
  EXPECT_GE(b.video, 80) << b.raw.substr(0, 300);
  EXPECT_EQ(cameras_->server(0).stream_clients(), 1);
  // The number of current clients would not show a connection that was dropped and replaced, so
  // the recorded connects are counted as well.
  size_t connections = 0;
  for (const auto& rec : cameras_->server(0).records(emulator::Channel::stream))
    connections += rec.kind == emulator::Kind::connect;
  EXPECT_EQ(connections, 1u);
}

// A streaming camera serves every viewer: one that arrives as the last one
// leaves (the shared pipeline is being taken down), and one beside a viewer
// that set up the picture alone (the pipeline runs without its sound).
TEST_F(GatewayRtsp, AViewerIsServedAsTheLastOneLeavesAndBesideAPictureOnlyViewer) {
  Boot(1);
  const std::string url = gateway_->rtsp_url("cam0");
  // The newcomer starts at various moments of the leaving one's end.
  for (int i = 0; i < 4; ++i) {
    auto leaving = std::async(std::launch::async, [&] { return Probe(url, "tcp", 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 200 * i));
    const Received arriving = Probe(url, "tcp", 2);
    EXPECT_GE(arriving.video, 30) << i << "\n" << arriving.raw.substr(0, 300);
    EXPECT_GE(arriving.audio, 3) << i;
    EXPECT_GT(leaving.get().video, 0) << i;
  }
  for (const std::string transport : {"tcp", "udp"}) {
    auto picture_only = std::async(std::launch::async, [&] {
      return RunCommand(
          "timeout 30 ffmpeg -v error -rtsp_transport tcp -allowed_media_types video "
          "-i " +
          url + " -t 6 -f null - 2>&1");
    });
    std::this_thread::sleep_for(1500ms);
    const Received beside = Probe(url, transport, 3);
    EXPECT_GE(beside.video, 50) << transport << "\n" << beside.raw.substr(0, 300);
    EXPECT_GE(beside.audio, 5) << transport;
    const CommandOutput alone = picture_only.get();
    EXPECT_EQ(alone.status, 0) << alone.text;
  }
}

TEST_F(GatewayRtsp, UnknownAndIdleCamerasAreRefusedAtOnce) {
  Boot(1);
  // The clock runs over both refusals and the wait between them, so the whole sequence has to fit
  // in 30 seconds.
  const auto started = std::chrono::steady_clock::now();
  CommandOutput o =
      RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -i rtsp://" + gateway_->host() +
                 ":" + std::to_string(gateway_->rtsp_port()) + "/nosuch 2>&1");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.text.find("404"), std::string::npos) << o.text;
  // The camera stays configured but no longer streams, which is why the answer changes from 404 to
  // 503. The state is awaited first, because the gateway takes time to notice the loss.
  cameras_->server(0).Stop();
  ASSERT_TRUE(gateway_->WaitForCameras(
      [](const nlohmann::json& j) { return j["cameras"][0]["state"] != "streaming"; }, 60s));
  o = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -i " +
                 gateway_->rtsp_url("cam0") + " 2>&1");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.text.find("503"), std::string::npos) << o.text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(GatewayRtsp, AccountsAreAskedForWithDigestOrBasic) {
  for (const char* method : {"digest", "basic"}) {
    GatewayOptions options;
    // This text lands directly under the rtsp section's listen line, so it carries its own
    // two-space indent and ends with a newline.
    options.rtsp_extra = std::string("  auth: ") + method +
                         "\n  users:\n"
                         "    - user: viewer\n      password: s3cret\n"
                         "    - user: ops\n      password: other\n";
    Boot(1, options);
    const std::string url = gateway_->rtsp_url("cam0");
    // The challenge names the configured method.
    const std::string challenge = Describe(gateway_->host(), gateway_->rtsp_port(), url);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(challenge.rfind("RTSP/1.0 401", 0), 0u) << challenge;
    const std::string scheme = method == std::string("digest") ? "Digest" : "Basic";
    EXPECT_NE(challenge.find("WWW-Authenticate: " + scheme), std::string::npos)
        << method << ": " << challenge;
    struct Case {
      std::string account;  // "user:password@" or none
      bool plays;
    };
    // The refused accounts are none at all, a known user with a wrong password, and an unknown
    // user with a password that belongs to someone else.
    for (const Case& c :
         {Case{"", false}, Case{"viewer:wrong@", false}, Case{"nobody:s3cret@", false},
          Case{"viewer:s3cret@", true}, Case{"ops:other@", true}}) {
      const std::string with_account =
          "rtsp://" + c.account + url.substr(std::string("rtsp://").size());
      const CommandOutput o = RunCommand(
          "timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of "
          "csv=p=0 -i " +
          with_account + " 2>&1");
      EXPECT_EQ(o.status == 0, c.plays) << method << " " << c.account << ": " << o.text;
      if (c.plays) {
        EXPECT_NE(o.text.find("mpeg4"), std::string::npos)
            << method << " " << c.account << ": " << o.text;
      } else {
        EXPECT_NE(o.text.find("401"), std::string::npos)
            << method << " " << c.account << ": " << o.text;
      }
    }
    // The passwords never reach the log.
    EXPECT_EQ(gateway_->Log().find("s3cret"), std::string::npos) << gateway_->Log();
    // The gateway goes first. Otherwise the next Boot would replace the cameras while the old
    // process was still connected to them.
    gateway_.reset();
    cameras_.reset();
  }
}

// Without an account, a streaming, an idle and an unknown camera answer
// alike: nobody learns which cameras there are, or which are down.
TEST_F(GatewayRtsp, AClientWithoutAnAccountCannotTellCamerasApart) {
  cameras_ = std::make_unique<SimulatedCameras>(2);
  GatewayOptions options;
  options.rtsp_extra = "  auth: basic\n  users:\n    - user: viewer\n      password: s3cret\n";
  gateway_ = std::make_unique<GatewayProcess>(*cameras_, options);
  std::string why;
  ASSERT_TRUE(gateway_->Start(why)) << why;
  ASSERT_TRUE(gateway_->WaitForStreaming(2, 20s)) << gateway_->Log();
  cameras_->server(1).Stop();
  ASSERT_TRUE(gateway_->WaitForCameras(
      [](const nlohmann::json& j) { return j["cameras"][1]["state"] != "streaming"; }, 60s));
  const std::string viewer = "Basic dmlld2VyOnMzY3JldA==";  // viewer:s3cret
  struct Case {
    std::string camera;
    std::string authorization;
    const char* status;
  } cases[] = {
      {"cam0", "", "401"},     {"cam1", "", "401"},     {"nosuch", "", "401"},
      {"cam0", viewer, "200"}, {"cam1", viewer, "503"}, {"nosuch", viewer, "404"},
  };
  for (const Case& c : cases) {
    const std::string reply = Describe(
        gateway_->host(), gateway_->rtsp_port(),
        "rtsp://" + gateway_->host() + ":" + std::to_string(gateway_->rtsp_port()) + "/" + c.camera,
        c.authorization);
    EXPECT_EQ(reply.rfind(std::string("RTSP/1.0 ") + c.status, 0), 0u)
        << c.camera << " " << c.authorization << ": " << reply;
    if (c.authorization.empty()) {
      EXPECT_NE(reply.find("WWW-Authenticate: Basic"), std::string::npos) << reply;
    }
  }
}

// Wrong passwords make the address wait, as over HTTP: a try while it waits
// gets 503 with Retry-After, unchecked; /metrics counts them.
TEST_F(GatewayRtsp, FailedLoginsMakeTheAddressWait) {
  GatewayOptions options;
  options.rtsp_extra = "  auth: basic\n  users:\n    - user: viewer\n      password: s3cret\n";
  Boot(1, options);
  const std::string url = gateway_->rtsp_url("cam0");
  for (int i = 0; i < 6; ++i) {
    const std::string reply = Describe(gateway_->host(), gateway_->rtsp_port(), url,
                                       "Basic dmlld2VyOndyb25n");  // viewer:wrong
    EXPECT_EQ(reply.rfind("RTSP/1.0 401", 0), 0u) << i << ": " << reply;
  }
  const std::string waiting = Describe(gateway_->host(), gateway_->rtsp_port(), url,
                                       "Basic dmlld2VyOnMzY3JldA==");  // viewer:s3cret
  EXPECT_EQ(waiting.rfind("RTSP/1.0 503", 0), 0u) << waiting;
  EXPECT_NE(waiting.find("Retry-After: 1"), std::string::npos) << waiting;
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Describe(gateway_->host(), gateway_->rtsp_port(), url, "Basic dmlld2VyOnMzY3JldA==")
                .rfind("RTSP/1.0 200", 0),
            0u);
  const HttpReply m = gateway_->Get("/metrics");
  EXPECT_NE(m.body.find("vsgate_login_failures_total{part=\"rtsp\"} 6\n"), std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find("vsgate_login_throttled_total{part=\"rtsp\"} 1\n"), std::string::npos)
      << m.body;
  EXPECT_NE(gateway_->Log().find("failed login from"), std::string::npos) << gateway_->Log();
}

// Accounts given anew take effect at a reload, for the requests that come
// next: the old password no longer admits.
TEST_F(GatewayRtsp, AReloadTakesTheNewAccounts) {
  GatewayOptions options;
  options.rtsp_extra = "  auth: basic\n  users:\n    - user: viewer\n      password: s3cret\n";
  Boot(1, options);
  const std::string url = gateway_->rtsp_url("cam0");
  const std::string old_account = "Basic dmlld2VyOnMzY3JldA==";  // viewer:s3cret
  const std::string new_account = "Basic dmlld2VyOmFuMHRoZXI=";  // viewer:an0ther
  const auto status = [&](const std::string& authorization) {
    return Describe(gateway_->host(), gateway_->rtsp_port(), url, authorization).substr(0, 12);
  };
  EXPECT_EQ(status(old_account), "RTSP/1.0 200");
  std::string text;
  {
    std::ifstream in(gateway_->config_path());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  text.replace(text.find("password: s3cret"), 16, "password: an0ther");
  std::ofstream(gateway_->config_path()) << text;
  gateway_->Signal(SIGHUP);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (status(new_account) != "RTSP/1.0 200" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status(new_account), "RTSP/1.0 200") << gateway_->Log();
  EXPECT_EQ(status(old_account), "RTSP/1.0 401");
}

TEST_F(GatewayRtsp, ADeviceThatGoesAwayComesBackOnTheSameSession) {
  Boot(1);
  // The client plays for 12 seconds, so the outage from about 3 to 4.5 seconds falls well inside
  // its one session.
  auto client =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam0"), "tcp", 12); });
  std::this_thread::sleep_for(3s);
  cameras_->server(0).Stop();
  std::this_thread::sleep_for(1500ms);
  cameras_->server(0).Start();
  const Received r = client.get();
  // Frames before the outage, a gap, and frames again without a new session.
  EXPECT_GT(r.longest_video_gap, 1.0) << r.raw.substr(0, 300);
  EXPECT_GE(r.video_span(), 8.0) << gateway_->Log();
  // An unbroken play would give about 300 frames; half of that leaves room for the outage and the
  // reconnection.
  EXPECT_GE(r.video, 150);
}

TEST_F(GatewayRtsp, AReloadUnderLoadLeavesTheOtherCamerasStreamsAlone) {
  Boot(2);
  auto client =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam0"), "tcp", 6); });
  std::this_thread::sleep_for(2s);
  const std::string all = cameras_->CamerasYaml();
  // The cameras are written in order, so cutting at cam1 leaves cam0's entry unchanged to the
  // letter.
  gateway_->WriteConfig(all.substr(0, all.find("  - name: cam1")));  // cam1 goes
  gateway_->Signal(SIGHUP);
  const Received r = client.get();
  EXPECT_LT(r.longest_video_gap, 0.5) << gateway_->Log();
  // 6 seconds at 25 fps are 150 frames, so up to 30 may be lost to the start, but none of it in a
  // gap of half a second.
  EXPECT_GE(r.video, 120);
  ASSERT_TRUE(gateway_->WaitForCameras(
      [](const nlohmann::json& j) { return j["cameras"].size() == 1; }, 10s));
  const CommandOutput o = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -i " +
                                     gateway_->rtsp_url("cam1") + " 2>&1");
  EXPECT_NE(o.text.find("404"), std::string::npos) << o.text;
}

// A client that came and went leaves nothing for the stop to trip over: the
// libraries report a misused object as a CRITICAL line and go on.
TEST_F(GatewayRtsp, AStopAfterAClientLeftIsClean) {
  Boot(1);
  EXPECT_GE(Probe(gateway_->rtsp_url("cam0"), "tcp", 1).video, 1);
  gateway_->Signal(SIGTERM);
  const auto status = gateway_->WaitForExit(5s);
  ASSERT_TRUE(status.has_value()) << gateway_->Log();
  EXPECT_EQ(*status, 0) << gateway_->Log();
  EXPECT_EQ(gateway_->Log().find("CRITICAL"), std::string::npos) << gateway_->Log();
}

TEST_F(GatewayRtsp, SigtermWhilePlayingEndsWithinTwoSeconds) {
  Boot(2);
  // 30 seconds is far longer than the test needs, so both clients are still playing when the
  // signal comes.
  auto a =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam0"), "tcp", 30); });
  auto b =
      std::async(std::launch::async, [&] { return Probe(gateway_->rtsp_url("cam1"), "udp", 30); });
  std::this_thread::sleep_for(3s);
  const auto asked = std::chrono::steady_clock::now();
  gateway_->Signal(SIGTERM);
  const auto status = gateway_->WaitForExit(2s);
  ASSERT_TRUE(status.has_value()) << gateway_->Log();
  // A process ended by the signal itself would report 128 + 15 = 143, so 0 shows that vsgate
  // handled it and exited normally.
  EXPECT_EQ(*status, 0) << gateway_->Log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  // The TCP client sees its connection end; neither hangs on to the camera.
  EXPECT_GE(a.get().video, 25);
  // The wait is bounded and its result is not checked; the future from std::async still waits for
  // the client's thread when it is destroyed.
  b.wait_for(40s);
  // The simulator sees each stream connection close a moment after vsgate has gone.
  for (int i = 0; i < 2; ++i) {
    // Each camera gets its own 10 seconds. The loop only waits, and the check after it decides.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cameras_->server(i).stream_clients() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cameras_->server(i).stream_clients(), 0);
  }
}

}  // namespace
}  // namespace kit::gateway::test
