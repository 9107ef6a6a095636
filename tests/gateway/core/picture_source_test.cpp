// A camera's pictures are decoded once for every part that takes them:
// subscribers share each picture, a late one starts at the newest key frame
// without waiting for the next, and a picture is encoded as JPEG once per
// width, from its YUV planes, in JPEG's full range.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/camera_hub.h"
#include "emulator/emulator.h"
#include "loopback.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class KeptPictures : public PictureConsumer {
 public:
  void OnPicture(const std::string&, const PictureRef& picture) override {
    std::lock_guard lock(mutex_);
    pictures_.push_back(picture);
  }
  std::vector<PictureRef> pictures() const {
    std::lock_guard lock(mutex_);
    return pictures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PictureRef> pictures_;
};

// One simulated camera streaming into a hub.
class PictureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    options_.resolution = 6;  // QCIF
    options_.frame_rate = 25;
    options_.key_interval = key_interval_;
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
    CameraConfig camera;
    camera.name = "door";
    camera.address = options_.bind;
    camera.password = "admin";
    camera.events = EventChannelMode::Off;
    hub_.Apply({camera});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto status = hub_.Status("door");
      if (status && status->counters.key_frames >= 1 && status->counters.frames >= 30) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  void TearDown() override { hub_.StopAll(); }

  PictureSources::Counters Counters() const {
    for (const auto& c : hub_.pictures().counters())
      if (c.camera == "door") return c;
    return {};
  }

  int key_interval_ = 25;
  emulator::Options options_;
  std::unique_ptr<emulator::Server> server_;
  CameraHub hub_;
};

TEST_F(PictureSourceTest, SubscribersShareEveryPictureDecodedOnceFromTheNewestKeyFrame) {
  ASSERT_GE(hub_.Status("door")->counters.frames, 30u) << "the camera streams";
  EXPECT_FALSE(Counters().decoding) << "nobody asked for pictures yet";

  KeptPictures consumer;
  const std::int64_t asked_us = NowUs();
  auto first = hub_.pictures().Subscribe("door", &consumer);
  const PictureRef at_once = first->Next(0, 2s);
  ASSERT_TRUE(at_once);
  // The kept key frame, not the next one a second later.
  EXPECT_TRUE(at_once->key());
  EXPECT_LT(at_once->receive_us(), asked_us) << "decoding starts at the newest key frame";
  EXPECT_EQ(at_once->width(), 176);
  EXPECT_EQ(at_once->height(), 144);

  auto second = hub_.pictures().Subscribe("door");
  std::this_thread::sleep_for(2500ms);
  const PictureRef latest = second->Next(0, 0ms);
  ASSERT_TRUE(latest);
  second.reset();
  first.reset();

  const auto pictures = consumer.pictures();
  ASSERT_GE(pictures.size(), 40u);
  // The consumer of every picture starts at the next key frame: the old
  // one's picture would leave a gap behind it.
  EXPECT_TRUE(pictures.front()->key());
  EXPECT_GT(pictures.front()->receive_us(), asked_us);
  EXPECT_EQ(pictures.front()->number(), at_once->number() + 1);
  // In order, each once, and the very pictures the other subscriber sees.
  for (size_t i = 1; i < pictures.size(); ++i)
    EXPECT_EQ(pictures[i]->number(), pictures[i - 1]->number() + 1) << i;
  bool shared = false;
  for (const auto& p : pictures) shared |= p == latest;
  EXPECT_TRUE(shared) << "a subscriber's picture is the consumer's own object";
  const auto counters = Counters();
  EXPECT_EQ(counters.decoded, pictures.size() + 1) << "one decode per picture for both";
  EXPECT_EQ(counters.starts, 1u);
  EXPECT_EQ(counters.subscribers, 0u);
}

// A JPEG's luminance as libturbojpeg decodes it to grey.
std::vector<unsigned char> Grey(const JpegPicture& jpeg, int& width, int& height) {
  tjhandle d = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(d, jpeg.data.data(), jpeg.data.size(), &width, &height,
                                &subsampling, &colorspace),
            0);
  std::vector<unsigned char> grey(static_cast<size_t>(width) * height);
  EXPECT_EQ(tjDecompress2(d, jpeg.data.data(), jpeg.data.size(), grey.data(), width, width, height,
                          TJPF_GRAY, 0),
            0);
  tjDestroy(d);
  return grey;
}

TEST_F(PictureSourceTest, APictureIsEncodedOncePerWidthInFullRangeForEveryCaller) {
  auto viewer = hub_.pictures().Subscribe("door");
  auto other = hub_.pictures().Subscribe("door");
  const PictureRef picture = viewer->Next(0, 2s);
  ASSERT_TRUE(picture);
  const auto before = Counters().jpeg;

  std::string why;
  const JpegRef small = viewer->Jpeg(picture, 120, 80, why);
  ASSERT_TRUE(small) << why;
  EXPECT_EQ(other->Jpeg(picture, 120, 80, why), small) << "the same bytes for every viewer";
  const JpegRef full = other->Jpeg(picture, 0, 80, why);
  ASSERT_TRUE(full) << why;
  EXPECT_NE(full, small);
  const auto after = Counters().jpeg;
  EXPECT_EQ(after.encoded - before.encoded, 2u) << "one encode per width";
  EXPECT_EQ(after.shared - before.shared, 1u);

  int w = 0, h = 0;
  Grey(*small, w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 98) << "the aspect ratio kept, the height even";
  EXPECT_EQ(small->width, 120);
  EXPECT_EQ(small->height, 98);
  const auto grey = Grey(*full, w, h);
  ASSERT_EQ(w, 176);
  ASSERT_EQ(h, 144);
  // The decoder's MPEG range (16..235) becomes JPEG's full range: black
  // stays black, white white (the test pattern has both).
  double off = 0, raw_off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int mpeg = picture->plane(0)[y * picture->stride(0) + x];
      const double full_range = std::clamp((mpeg - 16) * 255.0 / 219.0, 0.0, 255.0);
      off += std::abs(grey[static_cast<size_t>(y * w + x)] - full_range);
      raw_off += std::abs(mpeg - full_range);
    }
  off /= w * h;
  raw_off /= w * h;
  EXPECT_LT(off, raw_off / 2) << "the range converted (" << raw_off << " off without)";
  EXPECT_LT(off, 4.0);

  // A snapshot of that width while the picture is current costs no encode
  // when it is the same picture, one when a newer one came.
  SnapshotRequest request;
  request.width = 120;
  request.quality = 80;
  const SnapshotResult shot = hub_.Snapshot("door", request);
  ASSERT_TRUE(shot.ok()) << shot.message;
  EXPECT_EQ(shot.width, 120);
  EXPECT_LE(Counters().jpeg.encoded - after.encoded, 1u);
}

TEST_F(PictureSourceTest, SnapshotsWaitForAPictureAfterTheRequestWhenAsked) {
  SnapshotRequest next;
  next.next_picture = true;
  const std::int64_t asked_us = NowUs();
  const SnapshotResult fresh = hub_.Snapshot("door", next);
  ASSERT_TRUE(fresh.ok()) << fresh.message;
  auto pictures = hub_.pictures().Subscribe("door");
  const PictureRef newest = pictures->Next(0, 0ms);
  ASSERT_TRUE(newest);
  EXPECT_GT(newest->receive_us(), asked_us);

  SnapshotRequest key;
  key.next_key_frame = true;
  const std::int64_t key_asked_us = NowUs();
  ASSERT_TRUE(hub_.Snapshot("door", key).ok());
  const PictureRef keyed = pictures->Wait(
      [&](const Picture& p) { return p.key() && p.receive_us() > key_asked_us; }, 0ms);
  EXPECT_TRUE(keyed) << "a key frame's picture after the request";

  const SnapshotResult unknown = hub_.Snapshot("nobody", {});
  EXPECT_EQ(unknown.failure, CommandFailure::UnknownCamera);
}

// A key frame every 10 s: no new one comes during the test.
class RareKeyFrames : public PictureSourceTest {
 protected:
  RareKeyFrames() { key_interval_ = 250; }
};

TEST_F(RareKeyFrames, ASnapshotDecodesTheNewestKeyFrameOnceAndLeavesNothingDecoding) {
  const auto at_start = Counters();
  SnapshotRequest request;
  request.width = 120;
  const SnapshotResult first = hub_.Snapshot("door", request);
  ASSERT_TRUE(first.ok()) << first.message;
  const auto after_first = Counters();
  EXPECT_EQ(after_first.decoded - at_start.decoded, 1u) << "the kept key frame, once";
  EXPECT_EQ(after_first.jpeg.encoded - at_start.jpeg.encoded, 1u);
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (Counters().decoding && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Counters().decoding) << "a snapshot leaves no decoder running";

  const SnapshotResult again = hub_.Snapshot("door", request);
  ASSERT_TRUE(again.ok()) << again.message;
  const auto after_again = Counters();
  EXPECT_EQ(after_again.decoded, after_first.decoded) << "no decode: that picture is there";
  EXPECT_EQ(after_again.jpeg.encoded, after_first.jpeg.encoded) << "no encode at that width";
  EXPECT_EQ(after_again.jpeg.shared - after_first.jpeg.shared, 1u);
  EXPECT_EQ(again.jpeg, first.jpeg);
}

}  // namespace
}  // namespace kit::gateway::test
