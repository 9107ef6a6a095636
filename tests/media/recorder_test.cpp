// The recorder driven the way the fetch thread drives it, with a hand-run
// performance counter: the request checks, the state across ticks, the
// 33 ms grid, failures of each step, and the files that come out.
#include "control/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media_fixture.h"

namespace {

using media_test::probe_packets;
using media_test::probe_streams;
using vistrel::Recorder;

// True is passed as -1. The value 1 does not count as true, which StartChecksInOrder pins down.
constexpr short kTrue = -1;
constexpr short kFalse = 0;
constexpr int kWidth = 176;
constexpr int kHeight = 144;

class FakeHost : public vistrel::RecorderHost {
 public:
  bool HasServerHandle() override { return has_server; }
  bool IsSafeConnected() override { return connected; }
  void ReportError(short code) override { errors.push_back(code); }
  // Hands over the codes seen so far and leaves the list empty, so a later check sees only errors
  // raised after this call.
  std::vector<short> take_errors() { return std::exchange(errors, {}); }

  bool has_server = true;
  bool connected = true;
  std::vector<short> errors;
};

// The counter runs in milliseconds and only moves when a test moves it.
std::atomic<std::int64_t> counter_ms{1000};
// 1000 counts a second makes one count one millisecond, so counter values can be read as times.
bool counter_frequency(std::int64_t* f) {
  *f = 1000;
  return true;
}
bool counter_now(std::int64_t* c) {
  *c = counter_ms.load();
  return true;
}

// Only the two clock functions are replaced. The AVI calls stay those of the system platform, so
// tests using this clock still write real files.
vistrel::RecorderPlatform hand_clock() {
  vistrel::RecorderPlatform p = vistrel::system_recorder_platform();
  p.query_frequency = counter_frequency;
  p.query_counter = counter_now;
  return p;
}

// Plays the fetch thread from the test's own thread: start hook once, then a tick before each
// frame. The recorder gets a reference to the host and the platform, so both members are declared
// ahead of it and outlive it.
class RecorderTest : public testing::Test {
 protected:
  explicit RecorderTest(vistrel::RecorderPlatform platform = hand_clock())
      : platform_(platform), recorder_(host_, platform_) {
    recorder_.OnFetchThreadStart();
  }
  // Encoded once and shared by all tests of the fixture. With 30 frames and an interval of 10, the
  // key frames are 0, 10 and 20; the frame counts expected below rest on that.
  const std::vector<media_test::VideoFrame>& clip() {
    static const auto frames = media_test::make_mpeg4_clip(kWidth, kHeight, 30, 10);
    return frames;
  }
  // One fetch-thread tick that takes a video frame.
  void tick_video(const media_test::VideoFrame& frame, int advance_ms = 33) {
    recorder_.OnTick();
    recorder_.OnVideoFrame(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                           kWidth, kHeight);
    // The counter moves after the frame, so advance_ms is the gap to the next frame, not the one
    // before this frame.
    counter_ms += advance_ms;
  }
  // 640 bytes are 320 samples of 16 bits, or 40 ms at 8000 Hz. The hand-run counter is left alone,
  // so audio does not shift the video's timing.
  void tick_audio(int index, int bytes = 640) {
    recorder_.OnTick();
    const auto pcm = media_test::pcm_block(index, bytes);
    recorder_.OnAudioFrame(pcm.data(), bytes, bytes / 4, 8000, true);
  }

  FakeHost host_;
  vistrel::RecorderPlatform platform_;
  Recorder recorder_;
};

// ------------------------------------------------------------- the request

TEST_F(RecorderTest, StartChecksInOrder) {
  // These two names sit on either side of the length limit: 128 characters are accepted, 129 are
  // refused.
  const std::string name128(128, 'a');
  const std::string name129(129, 'a');
  struct Case {
    const char* what;
    bool has_server, connected;
    const char* name;
    short video, audio;
    bool ok;
    short error;
  } cases[] = {
      {"no server object", false, true, "x.avi", kTrue, kTrue, false, 1042},
      {"not connected", true, false, "x.avi", kTrue, kTrue, false, 1045},
      {"video 1 is not true", true, true, "x.avi", 1, kFalse, false, 1026},
      {"neither kind", true, true, "x.avi", kFalse, kFalse, false, 1026},
      {"null name", true, true, nullptr, kTrue, kFalse, false, 1026},
      {"129 characters", true, true, name129.c_str(), kTrue, kFalse, false, 1026},
      {"128 characters", true, true, name128.c_str(), kTrue, kFalse, true, 0},
      {"empty name", true, true, "", kFalse, kTrue, true, 0},
  };
  // Each case needs its own recorder: a request accepted in one would make the next start fail
  // with 1040. The recording flags are expected right after the start, before any frame has come,
  // and an empty name passes here because it only fails when the file is opened.
  for (const Case& c : cases) {
    FakeHost host;
    host.has_server = c.has_server;
    host.connected = c.connected;
    Recorder recorder(host, platform_);
    EXPECT_EQ(recorder.StartSaveFile(c.name, c.video, c.audio), c.ok) << c.what;
    EXPECT_EQ(host.errors, c.ok ? std::vector<short>{} : std::vector<short>{c.error}) << c.what;
    EXPECT_EQ(recorder.IsVideoRecording(), c.ok && c.video == kTrue) << c.what;
    EXPECT_EQ(recorder.IsAudioRecording(), c.ok && c.audio == kTrue) << c.what;
  }
}

// The connection can go between the first checks and the last.
class DroppingHost : public FakeHost {
 public:
  // True on the first call only, so the early check passes and the next one in the same start
  // fails.
  bool IsSafeConnected() override { return ++calls == 1; }
  int calls = 0;
};

TEST_F(RecorderTest, ConnectionLostDuringStartIsReported) {
  DroppingHost host;
  Recorder recorder(host, platform_);
  EXPECT_FALSE(recorder.StartSaveFile("x.avi", kTrue, kTrue));
  // The code is 2050, not the 1045 of the first connection check, so it shows which of the two
  // checks refused the start.
  EXPECT_EQ(host.errors, std::vector<short>{2050});
  EXPECT_FALSE(recorder.IsVideoRecording());
}

TEST_F(RecorderTest, SecondStartWhileRequestedIsRefused) {
  ASSERT_TRUE(recorder_.StartSaveFile("a.avi", kTrue, kFalse));
  EXPECT_FALSE(recorder_.StartSaveFile("b.avi", kFalse, kTrue));
  EXPECT_EQ(host_.take_errors(), std::vector<short>{1040});
  // The refused start must leave the first request as it was: still video, and no audio taken over
  // from the second call.
  EXPECT_TRUE(recorder_.IsVideoRecording());
  EXPECT_FALSE(recorder_.IsAudioRecording());
}

TEST_F(RecorderTest, StopChecksAndIdleStop) {
  host_.has_server = false;
  EXPECT_FALSE(recorder_.StopSaveFile());
  host_.has_server = true;
  host_.connected = false;
  EXPECT_FALSE(recorder_.StopSaveFile());
  EXPECT_EQ(host_.take_errors(), (std::vector<short>{1042, 1045}));
  host_.connected = true;
  // Nothing recording: the stop succeeds and the tick closes an idle recorder.
  EXPECT_TRUE(recorder_.StopSaveFile());
  // Stopping only leaves a request to close. The tick on the fetch thread carries it out and
  // clears it, even when there is no file.
  EXPECT_TRUE(recorder_.close_requested());
  recorder_.OnTick();
  EXPECT_FALSE(recorder_.close_requested());
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(RecorderTest, EmptyNameFailsAtTheFirstFrameAndEndsTheRequest) {
  ASSERT_TRUE(recorder_.StartSaveFile("", kTrue, kTrue));
  // The file is opened by the first frame, not by the start call, so the bad name shows up here as
  // 1036.
  tick_video(clip()[0]);
  EXPECT_EQ(host_.take_errors(), std::vector<short>{1036});
  EXPECT_TRUE(recorder_.close_requested());
  recorder_.OnTick();
  EXPECT_FALSE(recorder_.IsVideoRecording());
  EXPECT_FALSE(recorder_.IsAudioRecording());
  // The tick has ended the request, so this audio block is ignored. If audio were still requested,
  // it would try the empty name again and raise a second error.
  tick_audio(0);
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(RecorderTest, StartRightAfterStopIsCancelledByThePendingClose) {
  ASSERT_TRUE(recorder_.StartSaveFile("first.avi", kTrue, kFalse));
  tick_video(clip()[0]);
  ASSERT_TRUE(recorder_.file_open());
  ASSERT_TRUE(recorder_.StopSaveFile());
  // The stop has already cleared the recording state, so this start is accepted although the first
  // file is still open. The close left pending by the stop then ends both: the tick finishes
  // first.avi and drops the new request.
  ASSERT_TRUE(recorder_.StartSaveFile("second.avi", kTrue, kFalse));
  recorder_.OnTick();
  EXPECT_FALSE(recorder_.file_open());
  EXPECT_FALSE(recorder_.IsVideoRecording());
  EXPECT_EQ(probe_streams("first.avi").size(), 1u);
  // No request is left, so the frame must not create a file.
  tick_video(clip()[1]);
  EXPECT_FALSE(std::filesystem::exists("second.avi"));
}

TEST_F(RecorderTest, DisconnectBeforeAnyFileLeavesTheCloseForTheNextConnection) {
  ASSERT_TRUE(recorder_.StartSaveFile("never.avi", kTrue, kTrue));
  const auto before = std::chrono::steady_clock::now();
  recorder_.WaitForClose();  // no file: returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(recorder_.close_requested());

  // Next connection: the request is still there until the first tick.
  recorder_.OnFetchThreadStart();
  // Starting a new fetch thread does not clear the old request, so this start is refused with
  // 1040. The tick after it runs the pending close, and only then can a recording be requested
  // again.
  EXPECT_FALSE(recorder_.StartSaveFile("new.avi", kTrue, kFalse));
  EXPECT_EQ(host_.take_errors(), std::vector<short>{1040});
  recorder_.OnTick();
  EXPECT_TRUE(recorder_.StartSaveFile("new.avi", kTrue, kFalse));
  EXPECT_FALSE(std::filesystem::exists("never.avi"));
}

// Both while recording and after a stop whose close has not run yet: the
// file is finished when Disconnect goes on.
TEST_F(RecorderTest, DisconnectWaitsForTheFetchThreadToClose) {
  // In the first round nobody has called stop, so WaitForClose has to ask for the close itself. In
  // the second the close is already pending and it only has to wait for it.
  for (bool stopped_first : {false, true}) {
    const std::string name = stopped_first ? "stopped.avi" : "wait.avi";
    ASSERT_TRUE(recorder_.StartSaveFile(name.c_str(), kTrue, kFalse));
    tick_video(clip()[0]);
    ASSERT_TRUE(recorder_.file_open());
    if (stopped_first) {
      ASSERT_TRUE(recorder_.StopSaveFile());
    }
    std::atomic<bool> stop{false};
    std::thread fetch([&] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        recorder_.OnTick();
      }
    });
    recorder_.WaitForClose();
    // Read before the helper thread is stopped, so it tells the state when WaitForClose returned.
    // Read after the join, it could be the result of a later tick and hide a wait that ended too
    // early.
    const bool open_after_wait = recorder_.file_open();
    stop = true;
    // The helper must be gone before the next round calls the recorder from this thread again, and
    // before the locals it captured by reference go out of scope.
    fetch.join();
    EXPECT_FALSE(open_after_wait) << name;
    EXPECT_FALSE(recorder_.IsVideoRecording()) << name;
    std::string errors;
    EXPECT_TRUE(media_test::decodes_cleanly(name, &errors)) << name << errors;
  }
}

TEST_F(RecorderTest, DisconnectGivesUpWhenNoTickComes) {
  ASSERT_TRUE(recorder_.StartSaveFile("stuck.avi", kTrue, kFalse));
  tick_video(clip()[0]);
  // Nothing ticks in this test, so the wait runs to its limit; 50 ms keeps the test short. Giving
  // up leaves the file open and the close still requested.
  recorder_.set_close_wait_ms(50);
  recorder_.WaitForClose();
  EXPECT_TRUE(recorder_.file_open());
  recorder_.OnTick();  // a later tick still closes it
  EXPECT_FALSE(recorder_.file_open());
}

TEST_F(RecorderTest, FirstConnectionLossOfAThreadRequestsTheClose) {
  ASSERT_TRUE(recorder_.StartSaveFile("lost.avi", kTrue, kFalse));
  tick_video(clip()[0]);
  recorder_.OnConnectionLost();
  recorder_.OnTick();
  EXPECT_FALSE(recorder_.file_open());
  // Later losses in the same thread's life change nothing.
  ASSERT_TRUE(recorder_.StartSaveFile("again.avi", kTrue, kFalse));
  // The thread start hook ran once, in the fixture's constructor, and the loss above was the first
  // since then. This second one must leave the new request alone.
  recorder_.OnConnectionLost();
  EXPECT_FALSE(recorder_.close_requested());
}

// --------------------------------------------------------- the 33 ms grid

TEST_F(RecorderTest, FramesLandOnThe33msGrid) {
  // Gaps between frames in ms, and the positions they must get.
  struct Case {
    std::vector<int> gaps;
    std::vector<int> positions;
  } cases[] = {
      {{16, 84}, {0, 1, 3}},                // 16 ms later, then 100 ms after the first
      {{10, 10, 10, 10}, {0, 1, 2, 3, 4}},  // faster than 30 fps: runs ahead
      {{33, 33, 34, 99}, {0, 1, 2, 3, 6}},
      {{200, 1}, {0, 6, 7}},
  };
  int file = 0;
  // The expected positions equal the elapsed time divided by 33, rounded down, but at least one
  // more than the last position. Gaps of 16 and 84 put frames at 0, 16 and 100 ms: 16 / 33 gives 0
  // and is raised to 1, and 100 / 33 gives 3. With 200 and 1, both later frames compute to 6, so
  // the last becomes 7.
  for (const Case& c : cases) {
    const std::string name = "grid" + std::to_string(file++) + ".avi";
    ASSERT_TRUE(recorder_.StartSaveFile(name.c_str(), kTrue, kFalse));
    for (std::size_t i = 0; i < c.positions.size(); ++i)
      tick_video(clip()[i], i < c.gaps.size() ? c.gaps[i] : 0);
    ASSERT_TRUE(recorder_.StopSaveFile());
    recorder_.OnTick();
    const auto packets = probe_packets(name, 0);
    ASSERT_EQ(packets.size(), c.positions.size()) << name;
    for (std::size_t i = 0; i < packets.size(); ++i)
      EXPECT_EQ(packets[i].position, c.positions[i]) << name << " " << i;
    // The stream length includes the positions that were skipped: three frames at 0, 6 and 7 give
    // a length of 8.
    EXPECT_EQ(probe_streams(name)[0].at("nb_frames"), std::to_string(c.positions.back() + 1))
        << name;
  }
  EXPECT_TRUE(host_.errors.empty());
}

// A frame may come early, as the 10 ms gaps above show, but not at the very same counter value as
// the one before it. That ends the recording with 1039, the code a failed write also gives.
TEST_F(RecorderTest, CounterThatDoesNotAdvanceEndsTheRecording) {
  ASSERT_TRUE(recorder_.StartSaveFile("still.avi", kTrue, kFalse));
  tick_video(clip()[0], 0);
  tick_video(clip()[1], 0);
  EXPECT_EQ(host_.take_errors(), std::vector<short>{1039});
  EXPECT_TRUE(recorder_.close_requested());
}

// ------------------------------------------------------------- the files

TEST_F(RecorderTest, VideoOnlyStartsAtAKeyFrame) {
  ASSERT_TRUE(recorder_.StartSaveFile("video.avi", kTrue, kFalse));
  // Begin in the middle of a group: frames before the next key frame wait.
  for (std::size_t i = 5; i < clip().size(); ++i) tick_video(clip()[i]);
  tick_audio(0);  // audio not requested
  ASSERT_TRUE(recorder_.StopSaveFile());
  recorder_.OnTick();

  const auto streams = probe_streams("video.avi");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("codec_type"), "video");
  EXPECT_EQ(streams[0].at("codec_tag_string"), "MP4V");
  EXPECT_EQ(streams[0].at("width"), std::to_string(kWidth));
  EXPECT_EQ(streams[0].at("height"), std::to_string(kHeight));
  const auto packets = probe_packets("video.avi", 0);
  // Frames 5 to 9 are held back until key frame 10, so 10 to 29 are written: 20 packets out of 30
  // clip frames.
  ASSERT_EQ(packets.size(), clip().size() - 10);
  EXPECT_TRUE(packets[0].key);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("video.avi", &errors)) << errors;

  // Every later recording of the same thread's life waits for a key frame
  // too, and so does one started again after a stop.
  for (const char* name : {"video2.avi", "video3.avi"}) {
    ASSERT_TRUE(recorder_.StartSaveFile(name, kTrue, kFalse));
    // Frames 1 to 9 must be dropped again, which leaves 10 to 14, the five packets expected. A
    // key-frame wait kept from the earlier recording would let frame 1 in, and it cannot be
    // decoded alone.
    for (std::size_t i = 1; i < 15; ++i) tick_video(clip()[i]);
    ASSERT_TRUE(recorder_.StopSaveFile());
    recorder_.OnTick();
    const auto later = probe_packets(name, 0);
    ASSERT_EQ(later.size(), 5u) << name;
    EXPECT_TRUE(later[0].key) << name;
    EXPECT_TRUE(media_test::decodes_cleanly(name, &errors)) << errors;
  }
}

TEST_F(RecorderTest, AudioOnlyHoldsThePcmWritten) {
  ASSERT_TRUE(recorder_.StartSaveFile("audio.avi", kFalse, kTrue));
  tick_video(clip()[0]);  // video not requested
  for (int i = 0; i < 25; ++i) tick_audio(i);
  ASSERT_TRUE(recorder_.StopSaveFile());
  recorder_.OnTick();

  const auto streams = probe_streams("audio.avi");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("codec_type"), "audio");
  EXPECT_EQ(streams[0].at("codec_name"), "pcm_s16le");
  EXPECT_EQ(streams[0].at("channels"), "1");
  EXPECT_EQ(streams[0].at("sample_rate"), "8000");
  EXPECT_EQ(streams[0].at("bits_per_sample"), "16");
  EXPECT_EQ(streams[0].at("nb_frames"), std::to_string(25 * 320));  // samples
  const auto packets = probe_packets("audio.avi", 0);
  ASSERT_EQ(packets.size(), 25u);
  // Audio positions count samples, so the last of 25 blocks starts at 24 * 320 = 7680 and the
  // stream ends at 8000, one second.
  EXPECT_EQ(packets.back().position, 24 * 320);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("audio.avi", &errors)) << errors;
}

TEST_F(RecorderTest, BothKindsInOrderOfFirstArrival) {
  ASSERT_TRUE(recorder_.StartSaveFile("both.avi", kTrue, kTrue));
  // Streams are numbered by the first data written, not by the first frame offered. This frame is
  // held back, so the audio block after it becomes stream 0 and video stream 1. The loop adds ten
  // of each, which makes 10 video and 11 audio packets.
  tick_video(clip()[3]);  // not a key frame: held back, audio arrives first
  tick_audio(0);
  for (std::size_t i = 10; i < 20; ++i) {
    tick_video(clip()[i]);
    tick_audio(static_cast<int>(i));
  }
  ASSERT_TRUE(recorder_.StopSaveFile());
  recorder_.OnTick();

  const auto streams = probe_streams("both.avi");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("codec_type"), "audio");
  EXPECT_EQ(streams[1].at("codec_type"), "video");
  EXPECT_EQ(streams[1].at("codec_tag_string"), "MP4V");
  EXPECT_EQ(probe_packets("both.avi", 1).size(), 10u);
  EXPECT_EQ(probe_packets("both.avi", 0).size(), 11u);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("both.avi", &errors)) << errors;
  EXPECT_TRUE(host_.errors.empty());
}

// ------------------------------------------------------ failing steps

// Each platform step fails in turn; the step's code is raised, the close is
// requested, and the next tick ends the request.
vistrel::RecorderPlatform failing(int step) {
  vistrel::RecorderPlatform p = hand_clock();
  using namespace kit::platform;
  switch (step) {
    case 0:
      p.file_open = [](PAVIFILE* f, const char*, std::uint32_t, const void*) -> AviResult {
        *f = nullptr;
        return AVIERR_FILEOPEN;
      };
      break;
    case 1:
      p.create_stream = [](PAVIFILE, PAVISTREAM* s, const AVISTREAMINFOA*) -> AviResult {
        *s = nullptr;
        return AVIERR_MEMORY;
      };
      break;
    case 2:
      p.set_format = [](PAVISTREAM, std::int32_t, const void*, std::int32_t) -> AviResult {
        return AVIERR_BADFORMAT;
      };
      break;
    default:
      p.write = [](PAVISTREAM, std::int32_t, std::int32_t, const void*, std::int32_t, std::uint32_t,
                   std::int32_t*, std::int32_t*) -> AviResult { return AVIERR_FILEWRITE; };
      break;
  }
  return p;
}

TEST(RecorderFailure, EachStepRaisesItsCode) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 1, 10);
  // Indexed by step, in the same order as the cases in failing().
  const short codes[] = {1036, 1037, 1038, 1039};
  for (int step = 0; step < 4; ++step) {
    for (bool video : {true, false}) {
      FakeHost host;
      const vistrel::RecorderPlatform platform = failing(step);
      Recorder recorder(host, platform);
      recorder.OnFetchThreadStart();
      const std::string name = "fail" + std::to_string(step) + (video ? "v" : "a") + ".avi";
      ASSERT_TRUE(
          recorder.StartSaveFile(name.c_str(), video ? kTrue : kFalse, video ? kFalse : kTrue));
      // No tick is needed first: a single frame hook goes through all four steps, so each failure
      // shows up within this one call.
      if (video) {
        recorder.OnVideoFrame(clip[0].bytes.data(), static_cast<int>(clip[0].bytes.size()), true,
                              kWidth, kHeight);
      } else {
        const auto pcm = media_test::pcm_block(0, 640);
        recorder.OnAudioFrame(pcm.data(), 640, 160, 8000, true);
      }
      EXPECT_EQ(host.errors, std::vector<short>{codes[step]}) << name;
      EXPECT_TRUE(recorder.close_requested()) << name;
      // From step 1 on the file has already been opened when the failure comes, so this tick has
      // to close it as well as end the request.
      recorder.OnTick();
      EXPECT_FALSE(recorder.file_open()) << name;
      EXPECT_FALSE(video ? recorder.IsVideoRecording() : recorder.IsAudioRecording()) << name;
    }
  }
}

// A host whose Error handler disconnects: the handler runs on the fetch
// thread, inside the hook that raised the error, with the file open.
class DisconnectingHost : public FakeHost {
 public:
  void ReportError(short code) override {
    FakeHost::ReportError(code);
    const auto start = std::chrono::steady_clock::now();
    // The recorder pointer must be set before the first error can be raised, since it is used here
    // without a check.
    recorder->WaitForClose();
    wait = std::chrono::steady_clock::now() - start;
    open_after_wait = recorder->file_open();
  }
  Recorder* recorder = nullptr;
  std::chrono::steady_clock::duration wait{};
  // Starts as true so that the test fails if the handler never runs.
  bool open_after_wait = true;
};

TEST(RecorderFailure, DisconnectFromAHandlerOnTheFetchThreadClosesWithoutWaiting) {
  using namespace kit::platform;
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 2, 10);
  DisconnectingHost host;
  vistrel::RecorderPlatform platform = hand_clock();
  // Static because the replacement write must be a plain function pointer and so cannot capture a
  // local. The reset below lets the test run more than once in a process.
  static std::atomic<int> writes{0};
  writes = 0;
  platform.write = [](PAVISTREAM s, std::int32_t start, std::int32_t samples, const void* data,
                      std::int32_t bytes, std::uint32_t flags, std::int32_t* written,
                      std::int32_t* written_bytes) -> AviResult {
    if (writes++ > 0) return AVIERR_FILEWRITE;  // the second frame fails
    return AVIStreamWrite(s, start, samples, data, bytes, flags, written, written_bytes);
  };
  Recorder recorder(host, platform);
  host.recorder = &recorder;
  recorder.OnFetchThreadStart();
  ASSERT_TRUE(recorder.StartSaveFile("self.avi", kTrue, kFalse));
  for (const auto& frame : clip) {
    recorder.OnTick();
    recorder.OnVideoFrame(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                          kWidth, kHeight);
    // Without this step the second frame would fail on the counter that stands still, which also
    // raises 1039, and the write failure would not be tested.
    counter_ms += 33;
  }
  EXPECT_EQ(host.errors, std::vector<short>{1039});
  // The tick that would close the file can only come from this same thread, which is busy in the
  // handler. Waiting for it could only time out, so the file has to be closed inside the call.
  EXPECT_LT(host.wait, std::chrono::seconds(1));  // the full wait is 5000 ms
  EXPECT_FALSE(host.open_after_wait);
  EXPECT_FALSE(recorder.file_open());
  EXPECT_FALSE(recorder.IsVideoRecording());
  // The close was done within the handler, so nothing may be left pending that would cancel a
  // later start. The file must still decode with the one frame written before the failure.
  EXPECT_FALSE(recorder.close_requested());
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("self.avi", &errors)) << errors;
}

}  // namespace
