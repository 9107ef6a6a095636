// Recording through the whole control against the simulated server: the
// files that StartSaveFile and StopSaveFile leave, and the method checks as a
// host meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "media_fixture.h"

namespace vistrel::test {
namespace {

using media_test::probe_packets;
using media_test::probe_streams;
using std::chrono::milliseconds;

constexpr VARIANT_BOOL kTrue = VARIANT_TRUE;
constexpr VARIANT_BOOL kFalse = VARIANT_FALSE;

class ControlRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    options_.frame_rate = 25;
    options_.key_interval = 10;
  }
  void StartServer() {
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
  }
  HRESULT Connect() { return control_.Connect(options_.bind); }
  HRESULT StartSaveFile(const std::string& name, VARIANT_BOOL video, VARIANT_BOOL audio) {
    return control_->StartSaveFile(TempBstr(name), video, audio);
  }
  // Records for about `ms`, then stops and disconnects (which waits for the
  // file to be finished).
  void Record(const std::string& name, VARIANT_BOOL video, VARIANT_BOOL audio, int ms) {
    StartServer();
    ASSERT_EQ(Connect(), S_OK) << ::testing::PrintToString(control_.sink->ErrorCodes());
    ASSERT_EQ(StartSaveFile(name, video, audio), S_OK);
    std::this_thread::sleep_for(milliseconds(ms));
    ASSERT_EQ(control_->StopSaveFile(), S_OK);
    ASSERT_EQ(control_->Disconnect(), S_OK);
    EXPECT_TRUE(control_.sink->ErrorCodes().empty())
        << ::testing::PrintToString(control_.sink->ErrorCodes());
  }

  emulator::Options options_;
  std::unique_ptr<emulator::Server> server_;
  TestControl control_;
};

void ExpectVideoStream(const media_test::ProbeFields& s) {
  EXPECT_EQ(s.at("codec_type"), "video");
  EXPECT_EQ(s.at("codec_name"), "mpeg4");
  EXPECT_EQ(s.at("codec_tag_string"), "MP4V");
  EXPECT_EQ(s.at("width"), "352");
  EXPECT_EQ(s.at("height"), "288");
}

void ExpectAudioStream(const media_test::ProbeFields& s) {
  EXPECT_EQ(s.at("codec_type"), "audio");
  EXPECT_EQ(s.at("codec_name"), "pcm_s16le");
  EXPECT_EQ(s.at("channels"), "1");
  EXPECT_EQ(s.at("sample_rate"), "8000");
  EXPECT_EQ(s.at("bits_per_sample"), "16");
}

// Positions on the 33 ms grid: strictly rising, and at 25 frames a second
// (40 ms apart) spread over about 40/33 positions a frame.
void ExpectGridPositions(const std::vector<media_test::ProbePacket>& packets) {
  ASSERT_GE(packets.size(), 10u);
  EXPECT_EQ(packets[0].position, 0);
  EXPECT_TRUE(packets[0].key);
  for (std::size_t i = 1; i < packets.size(); ++i)
    EXPECT_GT(packets[i].position, packets[i - 1].position) << i;
  const double per_frame =
      static_cast<double>(packets.back().position) / static_cast<double>(packets.size() - 1);
  EXPECT_GT(per_frame, 1.0);
  EXPECT_LT(per_frame, 1.5);
}

// Every audio block is one decoded payload; positions run by samples, so the
// duration is the PCM written.
void ExpectPcmTimeline(const std::vector<media_test::ProbePacket>& packets,
                       const media_test::ProbeFields& s) {
  ASSERT_GE(packets.size(), 2u);
  long long samples = 0;
  for (const auto& p : packets) {
    EXPECT_EQ(p.position, samples);
    samples += p.size / 2;
  }
  EXPECT_EQ(s.at("nb_frames"), std::to_string(samples));
}

TEST_F(ControlRecording, VideoOnly) {
  Record("video.avi", kTrue, kFalse, 1500);
  const auto streams = probe_streams("video.avi");
  ASSERT_EQ(streams.size(), 1u);
  ExpectVideoStream(streams[0]);
  ExpectGridPositions(probe_packets("video.avi", 0));
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("video.avi", &errors)) << errors;
}

TEST_F(ControlRecording, AudioOnly) {
  Record("audio.avi", kFalse, kTrue, 1500);
  const auto streams = probe_streams("audio.avi");
  ASSERT_EQ(streams.size(), 1u);
  ExpectAudioStream(streams[0]);
  ExpectPcmTimeline(probe_packets("audio.avi", 0), streams[0]);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("audio.avi", &errors)) << errors;
}

TEST_F(ControlRecording, VideoAndAudio) {
  Record("both.avi", kTrue, kTrue, 2000);
  const auto streams = probe_streams("both.avi");
  ASSERT_EQ(streams.size(), 2u);
  // The order is that of first arrival; either kind may come first.
  const int video = streams[0].at("codec_type") == "video" ? 0 : 1;
  ExpectVideoStream(streams[static_cast<std::size_t>(video)]);
  ExpectAudioStream(streams[static_cast<std::size_t>(1 - video)]);
  ExpectGridPositions(probe_packets("both.avi", video));
  ExpectPcmTimeline(probe_packets("both.avi", 1 - video),
                    streams[static_cast<std::size_t>(1 - video)]);
  std::string first;
  media_test::run_command(
      "ffprobe -v error -show_entries packet=stream_index -of csv=p=0 both.avi | head -1", &first);
  EXPECT_EQ(first.substr(0, 1), "0");  // the first chunk belongs to the first stream
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("both.avi", &errors)) << errors;
}

TEST_F(ControlRecording, MethodChecksOnTheControl) {
  // No server object before the first Connect.
  EXPECT_EQ(StartSaveFile("x.avi", kTrue, kTrue), S_FALSE);
  EXPECT_EQ(control_->StopSaveFile(), S_FALSE);
  EXPECT_EQ(control_.sink->ErrorCodes(), (std::vector<short>{1042, 1042}));
  control_.sink->Clear();

  StartServer();
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(StartSaveFile("x.avi", 1, kFalse), S_FALSE);
  EXPECT_EQ(StartSaveFile(std::string(129, 'n'), kTrue, kFalse), S_FALSE);
  EXPECT_EQ(control_->StartSaveFile(nullptr, kTrue, kFalse), S_FALSE);
  EXPECT_EQ(control_.sink->ErrorCodes(), (std::vector<short>{1026, 1026, 1026}));
  control_.sink->Clear();
  // Stop with nothing recording is fine (its close runs at the next tick).
  EXPECT_EQ(control_->StopSaveFile(), S_OK);
  std::this_thread::sleep_for(milliseconds(100));
  // An empty name is taken, and fails when the first frame comes.
  EXPECT_EQ(StartSaveFile("", kTrue, kTrue), S_OK);
  EXPECT_EQ(StartSaveFile("y.avi", kTrue, kTrue), S_FALSE);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !control_.sink->ErrorCodes().empty() && control_.sink->ErrorCodes().back() == 1036;
      },
      milliseconds(3000)))
      << ::testing::PrintToString(control_.sink->ErrorCodes());
  // The failed request ends at the next tick; a new one is taken.
  ASSERT_TRUE(
      WaitUntil([&] { return StartSaveFile("z.avi", kFalse, kTrue) == S_OK; }, milliseconds(1000)));
  EXPECT_TRUE(WaitUntil([] { return std::filesystem::exists("z.avi"); }, milliseconds(3000)));
  EXPECT_EQ(control_->Disconnect(), S_OK);
  EXPECT_FALSE(std::filesystem::exists("y.avi"));
}

TEST_F(ControlRecording, StartRightAfterStopIsCancelled) {
  StartServer();
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(StartSaveFile("first.avi", kFalse, kTrue), S_OK);
  ASSERT_TRUE(WaitUntil([] { return std::filesystem::exists("first.avi"); }, milliseconds(3000)));
  ASSERT_EQ(control_->StopSaveFile(), S_OK);
  ASSERT_EQ(StartSaveFile("second.avi", kFalse, kTrue), S_OK);  // before the next tick
  std::this_thread::sleep_for(milliseconds(600));               // several audio frames
  EXPECT_EQ(control_->Disconnect(), S_OK);
  EXPECT_FALSE(std::filesystem::exists("second.avi"));
  EXPECT_EQ(probe_streams("first.avi").size(), 1u);
}

TEST_F(ControlRecording, DisconnectBeforeAnyFileDoesNotWait) {
  options_.audio = false;  // an audio recording that never gets a frame
  StartServer();
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(StartSaveFile("never.avi", kFalse, kTrue), S_OK);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(control_->Disconnect(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            milliseconds(3000));  // far below the 5 s wait
  // The close is still pending: the next connection's first tick runs it,
  // and the request is refused (1040) until then.
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return StartSaveFile("next.avi", kTrue, kFalse) == S_OK; },
                        milliseconds(1000)));
  for (short code : control_.sink->ErrorCodes()) EXPECT_EQ(code, 1040);
  EXPECT_TRUE(WaitUntil([] { return std::filesystem::exists("next.avi"); }, milliseconds(3000)));
  EXPECT_EQ(control_->Disconnect(), S_OK);
  EXPECT_FALSE(std::filesystem::exists("never.avi"));
  EXPECT_TRUE(std::filesystem::exists("next.avi"));
}

}  // namespace
}  // namespace vistrel::test
