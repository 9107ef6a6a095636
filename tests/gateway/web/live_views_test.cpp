// The console's live pictures alone: a camera's stream played into
// LiveViews as the hub's listener calls bring it, decoded only while
// someone watches.
#include <gtest/gtest.h>

#include <future>

#include "synthetic_camera.h"
#include "web/live_view.h"

namespace kit::gateway::web {
namespace {

using namespace std::chrono_literals;
using test::SyntheticCamera;

// The next picture after `after`, feeding frames until one comes (a
// decoder needs a few frames after it starts).
std::optional<LivePicture> NextPicture(LiveViews& views, LiveViews::Watch& watch,
                                       SyntheticCamera& camera, std::uint64_t after) {
  for (int i = 0; i < 100; ++i) {
    camera.SendFrames(views, 1);
    if (auto picture = watch.Next(after, 50ms)) return picture;
  }
  return std::nullopt;
}

TEST(LiveViews, AWatchedCameraDecodesItsFramesToPicturesOfItsSize) {
  LiveViews views;
  SyntheticCamera door("door");
  door.StartStream(views);
  door.SendFrames(views, 23);  // nobody watches: nothing decodes
  EXPECT_EQ(views.decoding(), 0u);

  auto watch = views.Open("door");
  EXPECT_EQ(views.decoding(), 1u);
  EXPECT_FALSE(watch->Next(0, 0ms));
  // The stream joined between key frames: the decoder starts at the next one.
  door.SendFrames(views, 3);
  const auto first = NextPicture(views, *watch, door, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 176);
  EXPECT_EQ(first->height, 144);
  EXPECT_EQ(first->stride, 176 * 3);
  ASSERT_EQ(first->bgr->size(), static_cast<std::size_t>(first->stride * first->height));
  // The camera's bands, not a blank picture.
  EXPECT_NE(std::vector<std::uint8_t>(first->bgr->begin(), first->bgr->begin() + first->stride),
            std::vector<std::uint8_t>(first->bgr->begin() + 60 * first->stride,
                                      first->bgr->begin() + 61 * first->stride));

  // Frames the listener call hands over without a block of their own are
  // copied: the caller's bytes are gone when the call returns.
  std::optional<LivePicture> later;
  for (int i = 0; i < 100 && !later; ++i) {
    VideoFrame frame = door.NextFrame();
    const std::vector<std::uint8_t> bytes(frame.data, frame.data + frame.size);
    frame.block.reset();
    frame.data = bytes.data();
    views.OnVideoFrame("door", frame);
    later = watch->Next(first->sequence, 50ms);
  }
  ASSERT_TRUE(later);
  EXPECT_GT(later->sequence, first->sequence);

  // Another camera's frames reach only its own watchers.
  SyntheticCamera yard("yard", 352, 288);
  yard.StartStream(views);
  auto yard_watch = views.Open("yard");
  const auto yard_picture = NextPicture(views, *yard_watch, yard, 0);
  ASSERT_TRUE(yard_picture);
  EXPECT_EQ(yard_picture->width, 352);
  EXPECT_FALSE(watch->Next(later->sequence, 0ms));
}

TEST(LiveViews, AStreamThatComesBackAtAnotherSizeGivesPicturesOfThatSize) {
  LiveViews views;
  SyntheticCamera small("door", 176, 144), large("door", 352, 288);
  small.StartStream(views);
  auto watch = views.Open("door");
  const auto before = NextPicture(views, *watch, small, 0);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->width, 176);

  views.OnStreamStopped("door", 0);
  large.StartStream(views);
  const auto after = NextPicture(views, *watch, large, before->sequence);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, 352);
  EXPECT_EQ(after->height, 288);
  EXPECT_EQ(after->bgr->size(), static_cast<std::size_t>(352 * 3 * 288));
}

// Shutdown: the HTTP server waits for its streams, whose watchers wait for
// pictures that will not come.
TEST(LiveViews, WakeAllReturnsEveryWaitingWatcherAndEveryLaterOne) {
  LiveViews views;
  SyntheticCamera door("door");
  door.StartStream(views);
  auto watch = views.Open("door");
  auto waiting = std::async(std::launch::async, [&] { return watch->Next(0, 60s); });
  std::this_thread::sleep_for(100ms);
  views.WakeAll();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "still waiting";
  EXPECT_FALSE(waiting.get());
  auto later = views.Open("yard");
  auto late = std::async(std::launch::async, [&] { return later->Next(0, 60s); });
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready) << "still waiting";
}

}  // namespace
}  // namespace kit::gateway::web
