// The server object's frame queue and its policy when the caller falls
// behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.h"
#include "network/video_server.h"
#include "stravo_fixture.h"
#include "stream_builder.h"

namespace stravo_test {
namespace {

// What one call to GetAudioVideoData returned. The -1 defaults make it visible which values the
// call wrote, even when it returned false.
struct Taken {
  bool ok = false;
  int type = -1;
  bool key = false;
  int width = -1;
  int height = -1;
  int sample_rate = -1;
  int size = -1;
  std::string bytes;
};

class FrameQueueTest : public StravoTest {
 protected:
  void Video(bool key, const std::string& bytes = "frame") {
    server.VideoFrameHandler(key, 720, 576, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  }
  void Audio(const std::string& bytes = "audio") {
    server.AudioFrameHandler(1, 2, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  }
  Taken Take(int buffer_size = 65536) {
    Taken taken;
    std::vector<unsigned char> buffer(static_cast<size_t>(buffer_size));
    taken.ok =
        server.GetAudioVideoData(&taken.type, &taken.key, &taken.width, &taken.height,
                                 &taken.sample_rate, &taken.size, buffer.data(), buffer_size);
    // Copied on success only: a refused call can report a size larger than the buffer, such as
    // 5000 for 4096 bytes, and copying that many would read past its end.
    if (taken.ok) taken.bytes.assign(reinterpret_cast<char*>(buffer.data()), taken.size);
    return taken;
  }

  stravo::SorvanVideoServer server;
};

TEST_F(FrameQueueTest, EmptyQueueGivesFalseAndSizeZero) {
  EXPECT_EQ(server.GetFrameQueueSize(), 0);
  const Taken taken = Take();
  EXPECT_FALSE(taken.ok);
  // The call returned false but still changed the size from -1 to 0, which tells an empty queue
  // from a buffer that is too small.
  EXPECT_EQ(taken.size, 0);
}

TEST_F(FrameQueueTest, FramesComeOutInOrderWithTheirDescriptions) {
  Video(false, "dropped delta");  // before the first key frame
  Audio("a1");                    // audio is taken at once
  Video(true, "key");
  Video(false, "delta");
  // Four frames were handed in, but the delta ahead of the first key frame was dropped.
  ASSERT_EQ(server.GetFrameQueueSize(), 3);

  const Taken audio = Take();
  EXPECT_TRUE(audio.ok);
  EXPECT_EQ(audio.type, 1);
  EXPECT_FALSE(audio.key);
  EXPECT_EQ(audio.width, 0);
  EXPECT_EQ(audio.height, 0);
  EXPECT_EQ(audio.sample_rate, 8000);
  EXPECT_EQ(audio.bytes, "a1");

  const Taken key = Take();
  EXPECT_EQ(key.type, 0);
  EXPECT_TRUE(key.key);
  EXPECT_EQ(key.width, 720);
  EXPECT_EQ(key.height, 576);
  EXPECT_EQ(key.sample_rate, 0);
  EXPECT_EQ(key.bytes, "key");

  const Taken delta = Take();
  EXPECT_FALSE(delta.key);
  EXPECT_EQ(delta.bytes, "delta");
  EXPECT_EQ(server.GetFrameQueueSize(), 0);
}

TEST_F(FrameQueueTest, OverflowRefusesAudioThenEmptiesAndWaitsForAKeyFrame) {
  Video(false);  // before the stream's first key frame: skipped, but no drop
  Video(true);
  for (int i = 0; i < 1100; ++i) Audio();
  EXPECT_EQ(server.GetFrameQueueSize(), 1000);  // audio stops at the limit
  EXPECT_EQ(server.QueueDrops(), 101u);

  Video(false);  // the 1001st frame empties the queue
  EXPECT_EQ(server.GetFrameQueueSize(), 0);
  Video(false);
  EXPECT_EQ(server.GetFrameQueueSize(), 0);  // deltas wait for a key frame
  Audio();
  Video(true, "restart");
  EXPECT_EQ(server.GetFrameQueueSize(), 2);
  // Every item lost counts: the refused audio, the emptied backlog with the
  // frame that overflowed it, and the delta skipped after it.
  EXPECT_EQ(server.QueueDrops(), 101u + 1001u + 1u);
  Take();
  EXPECT_EQ(Take().bytes, "restart");
}

TEST_F(FrameQueueTest, SmallBufferLeavesTheFrameAtTheFront) {
  const std::string frame = Pattern(5000);
  Video(true, frame);
  // The refused call still reports type and size, so a caller can provide 5000 bytes and ask for
  // the same frame again.
  Taken small = Take(4096);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.size, 5000);
  EXPECT_EQ(small.type, 0);
  EXPECT_EQ(server.GetFrameQueueSize(), 1);
  const Taken enough = Take(5000);
  EXPECT_TRUE(enough.ok);
  EXPECT_EQ(enough.bytes, frame);
}

TEST_F(FrameQueueTest, NullBufferOrNonPositiveSizeIsRefused) {
  Video(true);
  int size = -1;
  unsigned char byte;
  // The two calls break one half of the condition each: first a null buffer with a positive size,
  // then a real buffer with size 0.
  EXPECT_THROW(
      server.GetAudioVideoData(nullptr, nullptr, nullptr, nullptr, nullptr, &size, nullptr, 10),
      stravo::RuntimeError);
  EXPECT_THROW(
      server.GetAudioVideoData(nullptr, nullptr, nullptr, nullptr, nullptr, &size, &byte, 0),
      stravo::RuntimeError);
  EXPECT_NE(ExceptionLogText().find("Desc: data_buffer_ptr!=NULL && buffer_size>0"),
            std::string::npos);
  EXPECT_EQ(server.GetFrameQueueSize(), 1);
  EXPECT_TRUE(Take().ok);  // the lock was released on the way out
}

TEST_F(FrameQueueTest, NullOutParametersAreSkipped) {
  Audio("x");
  unsigned char byte = 0;
  // A one-byte buffer for a one-byte frame also shows that an exact fit is enough.
  EXPECT_TRUE(
      server.GetAudioVideoData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &byte, 1));
  EXPECT_EQ(byte, 'x');
}

TEST_F(FrameQueueTest, DisconnectionEmptiesTheQueueAndWaitsForAKeyFrame) {
  Video(true);
  Audio();
  // Besides dropping both queued frames, this must forget that a key frame was seen; otherwise the
  // delta below would be queued.
  server.DisconnectionHandler(true);
  EXPECT_EQ(server.GetFrameQueueSize(), 0);
  Video(false);
  EXPECT_EQ(server.GetFrameQueueSize(), 0);
}

}  // namespace
}  // namespace stravo_test
