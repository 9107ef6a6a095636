// The display loop's ring handling and the fetch thread's behaviour while
// the server object has no safe connection, on stand-in libraries.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "control/live_stream.h"
#include "control_test_support.h"
#include "core/module_count.h"

namespace vistrel::test {
namespace {

std::atomic<int> g_decoded{0};
std::atomic<int> g_fetched{0};

struct StreamRig {
  StreamLibraries libraries = FakeLibraries();
  ControlWindow window;
  std::vector<short> codes;
  std::unique_ptr<LiveStream> stream;
  uint32_t thread_stop_wait_ms = 5000;
  RecorderHooks* recorder = nullptr;

  void Make() {
    window.Create(0, {0, 0, 64, 48}, kit::platform::WindowBackend::kHeadless);
    LiveStreamLinks links;
    links.libraries = &libraries;
    links.window = &window;
    links.report_error = [this](short code) { codes.push_back(code); };
    links.thread_stop_wait_ms = thread_stop_wait_ms;
    links.recorder = recorder;
    stream = std::make_unique<LiveStream>(links);
  }
  kit::platform::HeadlessWindow* video() {
    return kit::platform::AsHeadless(window.video_window());
  }
};

TEST(DisplayLoop, MoreThan500FramesAreDroppedWithoutDrawing) {
  g_decoded = 0;
  StreamRig rig;
  rig.libraries.decode_video = [](NVD_Handle, const uint8_t*, int32_t, uint8_t*,
                                  int32_t) -> int32_t {
    ++g_decoded;
    return 1;
  };
  rig.Make();
  LiveStream& stream = *rig.stream;
  ASSERT_TRUE(stream.OpenDrawing());
  ASSERT_TRUE(stream.CreateRing());
  std::vector<uint8_t> frame(64, 0x11), out(LiveStream::kFetchBufferBytes),
      picture(LiveStream::kPictureBufferBytes);
  for (int i = 0; i < 501; ++i) ASSERT_TRUE(stream.ring()->Push(frame.data(), 64));
  EXPECT_EQ(stream.RunDisplayStep(out.data(), picture.data()), LiveStream::DisplayStep::kFlushed);
  EXPECT_EQ(stream.ring()->RecordCount(), 0);
  EXPECT_EQ(g_decoded, 0);
  EXPECT_EQ(stream.frames_drawn(), 0u);
  EXPECT_EQ(rig.video()->images_put(), 0u);

  // 500 waiting frames are shown one by one.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(stream.ring()->Push(frame.data(), 64));
  EXPECT_EQ(stream.RunDisplayStep(out.data(), picture.data()), LiveStream::DisplayStep::kDrawn);
  EXPECT_EQ(stream.ring()->RecordCount(), 499);
  EXPECT_EQ(g_decoded, 1);
  // The picture size is still 0 x 0 (no stream information read): nothing
  // can be drawn, and nothing is.
  EXPECT_EQ(stream.frames_drawn(), 0u);
}

std::vector<int32_t> g_modes;  // the display thread's decode calls, in order
bool g_refuse_planar = false;

// A stand-in decoder that "decodes" a red picture in whatever layout it is
// asked for, or refuses the planar one as a library without it would.
int32_t DecodeRed(NVD_Handle, const uint8_t*, int32_t, uint8_t* picture, int32_t mode) {
  g_modes.push_back(mode);
  constexpr int kWidth = 352, kHeight = 288;
  if (mode == NVD_MODE_I420) {
    if (g_refuse_planar) return NVD_RESULT_BAD_ARGUMENT;
    const size_t luma = kWidth * kHeight, chroma = luma / 4;
    std::fill_n(picture, luma, 82);
    std::fill_n(picture + luma, chroma, 90);
    std::fill_n(picture + luma + chroma, chroma, 240);
    return NVD_RESULT_PICTURE;
  }
  for (size_t i = 0; i < size_t{kWidth} * 3 * kHeight; i += 3) {
    picture[i] = 0;
    picture[i + 1] = 0;
    picture[i + 2] = 255;
  }
  return NVD_RESULT_PICTURE;
}

// The decoder is asked for its planar picture while only the window wants
// pictures, for the 24-bit one while a picture consumer does, and for the
// 24-bit one from then on once the library refuses the planar mode; each
// picture is drawn in the layout it was decoded in.
TEST(DisplayLoop, PlanarPicturesForAWindowTwentyFourBitsForAConsumer) {
  struct Case {
    const char* what;
    bool consumer, refuse_planar;
    std::vector<int32_t> first_frame, second_frame;
  };
  const Case cases[] = {
      {"window alone", false, false, {NVD_MODE_I420}, {NVD_MODE_I420}},
      {"picture consumer", true, false, {NVD_MODE_DIB24}, {NVD_MODE_DIB24}},
      {"library without the planar mode",
       false,
       true,
       {NVD_MODE_I420, NVD_MODE_DIB24},
       {NVD_MODE_DIB24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_refuse_planar = c.refuse_planar;
    StreamRig rig;
    rig.libraries.decode_video = DecodeRed;
    rig.Make();
    LiveStream& stream = *rig.stream;
    stream.media().picture_consumer = c.consumer;
    ASSERT_TRUE(stream.OpenDrawing());
    ASSERT_TRUE(stream.ReadStreamInfo());  // 352 x 288
    ASSERT_TRUE(stream.CreateRing());
    std::vector<uint8_t> frame(64, 0x11), out(LiveStream::kFetchBufferBytes),
        picture(LiveStream::kPictureBufferBytes);
    for (const auto* expected : {&c.first_frame, &c.second_frame}) {
      g_modes.clear();
      ASSERT_TRUE(stream.ring()->Push(frame.data(), 64));
      ASSERT_EQ(stream.RunDisplayStep(out.data(), picture.data()), LiveStream::DisplayStep::kDrawn);
      EXPECT_EQ(g_modes, *expected);
      const auto shown = rig.video()->Snapshot();
      for (const auto& [x, y] : {std::pair{1, 1}, {32, 24}, {62, 46}}) {
        const uint32_t rgb = shown.At(x, y);
        EXPECT_TRUE((rgb >> 16) > 200 && ((rgb >> 8) & 0xff) < 48 && (rgb & 0xff) < 48)
            << std::hex << rgb;
      }
    }
    EXPECT_EQ(stream.frames_drawn(), 2u);
    ZelVSPicture latest{};
    std::vector<uint8_t> copy(LiveStream::kPictureBufferBytes);
    EXPECT_EQ(
        stream.media().latest.CopyTo(0, copy.data(), static_cast<int32_t>(copy.size()), &latest),
        c.consumer ? S_OK : S_FALSE);
  }
  g_refuse_planar = false;
}

TEST(DisplayLoop, UndecodableFrameIsSkipped) {
  StreamRig rig;
  rig.Make();  // the stand-in decoder never gives a picture
  LiveStream& stream = *rig.stream;
  ASSERT_TRUE(stream.OpenDrawing());
  ASSERT_TRUE(stream.CreateRing());
  std::vector<uint8_t> frame(10, 1), out(LiveStream::kFetchBufferBytes),
      picture(LiveStream::kPictureBufferBytes);
  ASSERT_TRUE(stream.ring()->Push(frame.data(), 10));
  EXPECT_EQ(stream.RunDisplayStep(out.data(), picture.data()), LiveStream::DisplayStep::kSkipped);
  EXPECT_EQ(stream.RunDisplayStep(out.data(), picture.data()), LiveStream::DisplayStep::kIdle);
}

TEST(FetchThread, WithoutSafeConnectionNothingIsFetchedAndThePictureStaysBlack) {
  g_fetched = 0;
  StreamRig rig;
  rig.libraries.is_safe_connected = [](OXC_Handle) { return false; };
  rig.libraries.get_frame_queue_size = [](OXC_Handle) { return 5; };
  rig.libraries.get_audio_video_data = [](OXC_Handle, int*, bool*, int*, int*, int*, int*,
                                          unsigned char*, int) {
    ++g_fetched;
    return false;
  };
  rig.Make();
  LiveStream& stream = *rig.stream;
  // A picture that is not black, to see the black paint over it.
  {
    auto dc = rig.window.GetVideoDC();
    int stride = 0;
    uint8_t* image = dc->BeginImage(64, 48, &stride);
    std::fill(image, image + stride * 48, 0x7f);
    dc->PutImage(0, 0);
  }
  ASSERT_TRUE(stream.OpenDrawing());
  ASSERT_TRUE(stream.CreateServerObject());
  ASSERT_TRUE(stream.CreateDecoder());
  ASSERT_TRUE(stream.ReadStreamInfo());
  ASSERT_TRUE(stream.AllocateFetchBuffer());
  ASSERT_TRUE(stream.CreateRing());
  ASSERT_TRUE(stream.StartThreads());
  ASSERT_TRUE(stream.ArmTimer());
  const uint64_t before = rig.video()->images_put();
  // Every tick paints the picture black (a dozen in 200 ms; a loaded
  // machine may take longer for the five looked for).
  EXPECT_TRUE(WaitUntil([&] { return rig.video()->images_put() - before >= 5; },
                        std::chrono::milliseconds(4000)));
  const auto picture = rig.video()->Snapshot();
  for (int y = 0; y < picture.height; y += 7)
    for (int x = 0; x < picture.width; x += 5) ASSERT_EQ(picture.At(x, y), 0u) << x << "," << y;
  EXPECT_EQ(g_fetched, 0);
  EXPECT_TRUE(stream.Shutdown());
  EXPECT_FALSE(stream.HasResources() && stream.HasThreads());
  EXPECT_TRUE(rig.codes.empty());
}

std::atomic<bool> g_hold_decoder{false};
std::atomic<bool> g_in_decoder{false};

// A display thread stuck in the decoder past its stop is kept, not let go:
// it holds the library loaded, no second display thread starts beside it,
// and the next Shutdown joins it once it has left.
TEST(StreamThreads, AThreadStuckPastItsStopIsKeptCountedAndJoinedLater) {
  g_hold_decoder = true;
  g_in_decoder = false;
  const long idle = module_count();
  StreamRig rig;
  rig.libraries.decode_video = [](NVD_Handle, const uint8_t*, int32_t, uint8_t*,
                                  int32_t) -> int32_t {
    g_in_decoder = true;
    while (g_hold_decoder) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  };
  rig.thread_stop_wait_ms = 50;
  rig.Make();
  LiveStream& stream = *rig.stream;
  ASSERT_TRUE(stream.OpenDrawing());
  ASSERT_TRUE(stream.CreateDecoder());
  ASSERT_TRUE(stream.CreateRing());
  ASSERT_TRUE(stream.StartThreads());
  {
    std::lock_guard lock(stream.ring_lock());
    const uint8_t frame[8] = {};
    ASSERT_TRUE(stream.ring()->Push(frame, sizeof frame));
  }
  ASSERT_TRUE(WaitUntil([] { return g_in_decoder.load(); }, std::chrono::milliseconds(4000)));

  EXPECT_FALSE(stream.Shutdown());
  EXPECT_TRUE(stream.HasThreads());
  EXPECT_GT(module_count(), idle) << "the stuck thread keeps the library loaded";
  EXPECT_FALSE(stream.StartThreads()) << "no second display thread beside the stuck one";

  g_hold_decoder = false;
  EXPECT_TRUE(stream.Shutdown());
  EXPECT_FALSE(stream.HasThreads());
  EXPECT_EQ(module_count(), idle);
  ASSERT_TRUE(stream.CreateRing());
  EXPECT_TRUE(stream.StartThreads()) << "once it has gone, a new one starts";
  EXPECT_TRUE(stream.Shutdown());
}

// A host that reconnects from a handler raised on the fetch thread: that
// thread cannot be waited for, yet the new connection gets a fetch thread of
// its own, and the old one ends once the handler returns.
class ReconnectOnFirstTick : public RecorderHooks {
 public:
  LiveStream* stream = nullptr;
  std::atomic<bool> restarted{false};
  std::atomic<int> ticks_elsewhere{0};

  void OnTick() override {
    if (!first_) {
      first_ = std::this_thread::get_id();
      EXPECT_FALSE(stream->Shutdown()) << "its own thread is not waited for";
      restarted = stream->StartThreads();
    } else if (*first_ != std::this_thread::get_id()) {
      ++ticks_elsewhere;
    }
  }
  void OnFetchThreadStart() override {}
  bool NeedsTicks() override { return false; }
  void OnConnectionLost() override {}
  void OnVideoFrame(const void*, int, bool, int, int) override {}
  bool WantsAudio() override { return false; }
  void OnAudioFrame(const void*, int, int, int, bool) override {}

 private:
  std::optional<std::thread::id> first_;  // touched by the first fetch thread only
};

TEST(StreamThreads, AReconnectFromAHandlerOnTheFetchThreadGetsAFetchThreadOfItsOwn) {
  StreamRig rig;
  ReconnectOnFirstTick hooks;
  rig.recorder = &hooks;
  rig.Make();
  LiveStream& stream = *rig.stream;
  hooks.stream = &stream;
  ASSERT_TRUE(stream.OpenDrawing());
  ASSERT_TRUE(stream.CreateServerObject());
  ASSERT_TRUE(stream.CreateRing());
  ASSERT_TRUE(stream.StartThreads());
  ASSERT_TRUE(stream.ArmTimer());
  EXPECT_TRUE(
      WaitUntil([&] { return hooks.ticks_elsewhere > 0; }, std::chrono::milliseconds(4000)));
  EXPECT_TRUE(hooks.restarted.load());
  EXPECT_TRUE(stream.Shutdown());
  EXPECT_FALSE(stream.HasThreads()) << "the old fetch thread is joined too";
}

}  // namespace
}  // namespace vistrel::test
