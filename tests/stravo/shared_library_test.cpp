// libstravo.so as a host uses it: only <stravo.h>, the exported functions
// and the library's own load-time set-up.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "stravo.h"
#include "stream_builder.h"

// The library's foundation brings its own operator new and delete (over
// malloc and free), which stay private to libstravo.so; blocks that
// libstdc++ allocates and the library's inline code frees therefore meet
// two different, though compatible, operator pairs. AddressSanitizer would
// report each such pair.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace stravo_test {
namespace {

TEST(SharedLibraryTest, ConnectsPullsFramesAndDestroys) {
  ScriptedPeer peer;
  const OXC_Handle handle = OXC_CreateObject(0);
  ASSERT_NE(handle, 0u);
  OXC_ErrorCode error = OXC_ErrStream;
  auto connected = std::async(std::launch::async, [&] {
    return OXC_Connect(handle, peer.address().c_str(), "admin", "secret", &error);
  });
  auto stream = peer.NextStream();
  ASSERT_TRUE(stream);
  stream->Send(kReplyHeader + Description(5) + KeyFramePacket("K"));
  ASSERT_TRUE(connected.get());
  EXPECT_EQ(error, OXC_ErrNone);

  int width = 0, height = 0;
  EXPECT_TRUE(OXC_GetAVInfo(handle, &width, &height, nullptr, nullptr));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 480);
  stream->Send(AudioPacket("A"));
  std::vector<unsigned char> buffer(100);
  int type = -1, size = -1;
  for (int i = 0; i < 500 && OXC_GetFrameQueueSize(handle) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(OXC_GetAudioVideoData(handle, &type, nullptr, nullptr, nullptr, nullptr, &size,
                                    buffer.data(), 100));
  EXPECT_EQ(type, OXC_FrameVideo);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), kVol + "K");
  EXPECT_TRUE(OXC_IsSafeConnected(handle));
  EXPECT_TRUE(OXC_Disconnect(handle));
  EXPECT_FALSE(OXC_Disconnect(handle));
  OXC_DestroyObject(handle);
}

TEST(SharedLibraryTest, RefusedConnectAndBadHandles) {
  const OXC_Handle handle = OXC_CreateObject(0);
  OXC_ErrorCode error = OXC_ErrNone;
  EXPECT_FALSE(OXC_Connect(handle, SilentLoopbackAddress().c_str(), "a", "b", &error));
  EXPECT_EQ(error, OXC_ErrConnect);
  OXC_DestroyObject(handle);
  // The library's exceptions reach the host, which sees them as foreign.
  EXPECT_ANY_THROW(OXC_GetFrameQueueSize(handle));
  EXPECT_ANY_THROW(OXC_IsConnecting(0));
}

}  // namespace
}  // namespace stravo_test
