// The cameras' shared pictures alone: a camera's stream played into
// PictureSources as the hub's listener calls bring it, decoded only while
// someone subscribes.
#include <gtest/gtest.h>

#include <future>

#include "camera/picture_source.h"
#include "synthetic_camera.h"

namespace kit::gateway {
namespace {

using namespace std::chrono_literals;
using test::SyntheticCamera;

// The next picture after `after`, feeding frames until one comes (a
// decoder needs a few frames after it starts).
PictureRef NextPicture(PictureSources& sources, PictureSources::Subscription& sub,
                       SyntheticCamera& camera, std::uint64_t after) {
  for (int i = 0; i < 100; ++i) {
    camera.SendFrames(sources, 1);
    if (auto picture = sub.Next(after, 50ms)) return picture;
  }
  return nullptr;
}

std::vector<std::uint8_t> Row(const Picture& p, int y) {
  const std::uint8_t* row = p.plane(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
  return std::vector<std::uint8_t>(row, row + p.width());
}

TEST(PictureSources, ASubscribedCameraDecodesItsFramesToPicturesOfItsSize) {
  PictureSources sources;
  SyntheticCamera door("door");
  door.StartStream(sources);
  door.SendFrames(sources, 23);  // nobody subscribes: nothing decodes
  EXPECT_EQ(sources.decoding(), 0u);

  auto sub = sources.Subscribe("door");
  EXPECT_EQ(sources.decoding(), 1u);
  const PictureRef first = NextPicture(sources, *sub, door, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 176);
  EXPECT_EQ(first->height(), 144);
  EXPECT_GE(first->stride(0), 176);
  // The camera's bands, not a blank picture.
  EXPECT_NE(Row(*first, 0), Row(*first, 60));

  // Frames the listener call hands over without a block of their own are
  // copied: the caller's bytes are gone when the call returns.
  PictureRef later;
  for (int i = 0; i < 100 && !later; ++i) {
    VideoFrame frame = door.NextFrame();
    const std::vector<std::uint8_t> bytes(frame.data, frame.data + frame.size);
    frame.block.reset();
    frame.data = bytes.data();
    sources.OnVideoFrame("door", frame);
    later = sub->Next(first->number(), 50ms);
  }
  ASSERT_TRUE(later);
  EXPECT_GT(later->number(), first->number());

  // Another camera's frames reach only its own subscribers.
  SyntheticCamera yard("yard", 352, 288);
  yard.StartStream(sources);
  auto yard_sub = sources.Subscribe("yard");
  const PictureRef yard_picture = NextPicture(sources, *yard_sub, yard, 0);
  ASSERT_TRUE(yard_picture);
  EXPECT_EQ(yard_picture->width(), 352);
  EXPECT_FALSE(sub->Next(later->number(), 0ms));
}

TEST(PictureSources, AStreamThatComesBackAtAnotherSizeGivesPicturesOfThatSize) {
  PictureSources sources;
  SyntheticCamera small("door", 176, 144), large("door", 352, 288);
  small.StartStream(sources);
  auto sub = sources.Subscribe("door");
  const PictureRef before = NextPicture(sources, *sub, small, 0);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->width(), 176);

  sources.OnStreamStopped("door", 0);
  large.StartStream(sources);
  EXPECT_FALSE(sub->Next(0, 0ms)) << "nothing of the old stream is offered";
  const PictureRef after = NextPicture(sources, *sub, large, before->number());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width(), 352);
  EXPECT_EQ(after->height(), 288);
  std::string why;
  const JpegRef jpeg = sub->Jpeg(after, 0, kJpegQuality, why);
  ASSERT_TRUE(jpeg) << why;
  EXPECT_EQ(jpeg->width, 352);
}

// Shutdown: the HTTP server waits for its streams, whose subscribers wait
// for pictures that will not come.
TEST(PictureSources, WakeAllReturnsEveryWaitingSubscriberAndEveryLaterOne) {
  PictureSources sources;
  SyntheticCamera door("door");
  door.StartStream(sources);
  auto sub = sources.Subscribe("door");
  auto waiting = std::async(std::launch::async, [&] { return sub->Next(0, 60s); });
  std::this_thread::sleep_for(100ms);
  sources.WakeAll();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "still waiting";
  EXPECT_FALSE(waiting.get());
  auto later = sources.Subscribe("yard");
  auto late = std::async(std::launch::async, [&] { return later->Next(0, 60s); });
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready) << "still waiting";
}

}  // namespace
}  // namespace kit::gateway
