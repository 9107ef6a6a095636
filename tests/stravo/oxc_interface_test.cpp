// The exported functions against the scripted peer: connect, stream,
// frames, disconnect, recovery and the handle rules.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "interface/core_api.h"
#include "scripted_peer.h"
#include "stravo.h"
#include "stravo_fixture.h"
#include "stream_builder.h"

namespace stravo_test {
namespace {

using namespace std::chrono_literals;

struct Frame {
  int type = -1;
  bool key = false;
  int width = -1;
  int height = -1;
  int size = -1;
  std::string bytes;
};

class OxcTest : public StravoTest {
 protected:
  void SetUp() override {
    StravoTest::SetUp();
    handle = OXC_CreateObject(0);
    ASSERT_NE(handle, 0u);
    stravo::ServerOf(handle)->SetTimeouts(FastTimeouts());
  }
  void TearDown() override {
    if (handle != 0) OXC_DestroyObject(handle);
    StravoTest::TearDown();
  }

  std::future<bool> ConnectAsync(ScriptedPeer& peer) {
    return std::async(std::launch::async, [this, &peer] {
      return OXC_Connect(handle, peer.address().c_str(), "admin", "secret", &error);
    });
  }

  // Connects and starts a stream with the given description.
  std::shared_ptr<PeerConnection> Connect(ScriptedPeer& peer, int resolution = 2) {
    auto connected = ConnectAsync(peer);
    auto stream = peer.NextStream();
    EXPECT_TRUE(stream);
    if (!stream) return nullptr;
    stream->Send(kReplyHeader + Description(resolution, 0x05));
    EXPECT_TRUE(connected.get());
    EXPECT_EQ(error, OXC_ErrNone);
    return stream;
  }

  // Until the stream description gives this picture width.
  bool WaitForWidth(int width) {
    return Eventually([&] {
      int now = 0;
      OXC_GetAVInfo(handle, &now, nullptr, nullptr, nullptr);
      return now == width;
    });
  }

  bool WaitQueued(int n) {
    return Eventually([&] { return OXC_GetFrameQueueSize(handle) >= n; });
  }

  Frame Take() {
    Frame frame;
    std::vector<unsigned char> buffer(200000);
    int sample_rate;
    if (OXC_GetAudioVideoData(handle, &frame.type, &frame.key, &frame.width, &frame.height,
                              &sample_rate, &frame.size, buffer.data(),
                              static_cast<int>(buffer.size())))
      frame.bytes.assign(reinterpret_cast<char*>(buffer.data()), frame.size);
    return frame;
  }

  OXC_Handle handle = 0;
  OXC_ErrorCode error = static_cast<OXC_ErrorCode>(-1);
};

TEST_F(OxcTest, NewObjectIsIdleAndReportsNothing) {
  std::array<int, 4> info = {-1, -1, -1, -1};
  EXPECT_FALSE(OXC_GetAVInfo(handle, &info[0], &info[1], &info[2], &info[3]));
  EXPECT_EQ(info, (std::array<int, 4>{0, 0, 0, 0}));
  std::array<unsigned char, 6> mac;
  mac.fill(0xFF);
  OXC_GetMACInfo(handle, mac.data());
  EXPECT_EQ(mac, (std::array<unsigned char, 6>{}));
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
  EXPECT_FALSE(OXC_IsSafeConnected(handle));
  EXPECT_FALSE(OXC_IsConnecting(handle));
  EXPECT_EQ(OXC_GetFrameQueueSize(handle), 0);
  EXPECT_FALSE(OXC_Disconnect(handle));
}

TEST_F(OxcTest, ConnectsStreamsAndDisconnects) {
  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Received(), std::string("GET /vdata.v HTTP/1.1\r\n\r\n\0", 26));
  EXPECT_EQ(peer.LoginBytes(), "ZAZOD CONSOLE admin:secret\r\nnet show mac\r\n");

  std::array<int, 4> info{};
  EXPECT_TRUE(OXC_GetAVInfo(handle, &info[0], &info[1], &info[2], &info[3]));
  EXPECT_EQ(info, (std::array<int, 4>{720, 576, 1, 2}));
  std::array<unsigned char, 6> mac{};
  OXC_GetMACInfo(handle, mac.data());
  EXPECT_EQ(mac, (std::array<unsigned char, 6>{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
  EXPECT_TRUE(OXC_IsSafeConnected(handle));

  const std::string key = Pattern(3000);
  stream->Send(VideoFrame(true, key) + AudioPacket("audio") + VideoFrame(false, "delta"));
  ASSERT_TRUE(WaitQueued(3));
  const Frame first = Take();
  EXPECT_EQ(first.type, 0);
  EXPECT_TRUE(first.key);
  EXPECT_EQ(first.width, 720);
  EXPECT_EQ(first.height, 576);
  EXPECT_EQ(first.bytes, kVol + key);
  EXPECT_EQ(Take().bytes, "audio");
  EXPECT_EQ(Take().bytes, "delta");

  stream->Send(AudioPacket("left in the queue"));
  ASSERT_TRUE(WaitQueued(1));
  EXPECT_TRUE(OXC_Disconnect(handle));
  EXPECT_FALSE(OXC_Disconnect(handle));
  EXPECT_EQ(OXC_GetFrameQueueSize(handle), 0);
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
  EXPECT_FALSE(OXC_GetAVInfo(handle, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(stream->WaitClientClosed(2s));
}

TEST_F(OxcTest, ConnectWhereNothingListensIsErrorOne) {
  EXPECT_FALSE(OXC_Connect(handle, SilentLoopbackAddress().c_str(), "a", "b", &error));
  EXPECT_EQ(error, OXC_ErrConnect);
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
  EXPECT_FALSE(OXC_Connect(handle, "", "a", "b", nullptr));  // a null error pointer is skipped
}

TEST_F(OxcTest, LoginFailuresAreErrorTwoAndCloseTheDataConnection) {
  for (auto after : {LoginScript::AfterLoginLine::kClose, LoginScript::AfterLoginLine::kSilent}) {
    ScriptedPeer peer({after});
    error = static_cast<OXC_ErrorCode>(-1);
    EXPECT_FALSE(OXC_Connect(handle, peer.address().c_str(), "admin", "secret", &error));
    EXPECT_EQ(error, OXC_ErrLogin);
    EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
    EXPECT_EQ(peer.StreamConnections(), 0);
  }
}

TEST_F(OxcTest, MissingStreamDescriptionIsErrorFour) {
  ScriptedPeer peer;
  TraceCapture trace;
  EXPECT_FALSE(OXC_Connect(handle, peer.address().c_str(), "admin", "secret", &error));
  EXPECT_EQ(error, OXC_ErrStream);
  EXPECT_NE(trace.Text().find("Start channel to get video info time out!\n"), std::string::npos);
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
}

// A stream that is gone before its description came cannot bring one:
// Connect gives up as it does at the time-out, without waiting for it. The
// stream goes when the server resets it right after the request, when the
// server closes it, or when the server stays silent until the idle
// disconnection.
TEST_F(OxcTest, StreamClosedBeforeItsDescriptionEndsTheWait) {
  enum class End { kReset, kClosed, kSilent };
  struct Case {
    const char* name;
    End end;
    const char* trace_line;  // besides the time-out's
  };
  for (const Case& c :
       {Case{"reset", End::kReset, ""}, Case{"closed", End::kClosed, ""},
        Case{"silent", End::kSilent, "Auto disconnection for idle network traffic\n"}}) {
    SCOPED_TRACE(c.name);
    stravo::NetworkTimeouts timeouts = FastTimeouts();
    timeouts.stream_description_ms = 60000;
    if (c.end == End::kSilent) timeouts.idle_ms = 300;
    stravo::ServerOf(handle)->SetTimeouts(timeouts);
    LoginScript script;
    script.reset_streams = c.end == End::kReset;
    ScriptedPeer peer(script);
    TraceCapture trace;
    auto connected = ConnectAsync(peer);
    std::shared_ptr<PeerConnection> stream;
    if (c.end != End::kReset) {
      stream = peer.NextStream();
      ASSERT_TRUE(stream);
      if (c.end == End::kClosed) stream->Close();
    }
    ASSERT_EQ(connected.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    EXPECT_EQ(error, OXC_ErrStream);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Start channel to get video info time out!\n"), std::string::npos);
    EXPECT_NE(text.find(c.trace_line), std::string::npos);
    EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
  }
}

// After a failed connect or a disconnect the object stays idle: no stream
// request reaches any server by itself. Polled, so that a reconnect shows
// however briefly it lasts. The servers count requests only once they have
// read them, so requests sent before the host's call are let in first.
void ExpectStaysIdle(OXC_Handle handle, const std::vector<ScriptedPeer*>& peers,
                     std::chrono::milliseconds span) {
  constexpr auto kSettle = 100ms;
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> streams;
  int busy_polls = 0;
  while (std::chrono::steady_clock::now() < start + span) {
    if (!OXC_IsSafeDisconnected(handle)) ++busy_polls;
    if (streams.empty() && std::chrono::steady_clock::now() > start + kSettle)
      for (ScriptedPeer* peer : peers) streams.push_back(peer->StreamConnections());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(streams.size(), peers.size());
  EXPECT_EQ(busy_polls, 0);
  for (size_t i = 0; i < peers.size(); ++i)
    EXPECT_EQ(peers[i]->StreamConnections(), streams[i]) << "peer " << i;
}

// A reply header that never ends overflows the header buffer, and the stream
// restarts again and again until Connect gives up. Either way it gives up
// (at its time-out, or at once when the server refuses the reconnect), the
// object is idle afterwards.
TEST_F(OxcTest, FailedConnectLeavesNoReconnectPending) {
  stravo::NetworkTimeouts timeouts = FastTimeouts();
  timeouts.stream_description_ms = 500;
  timeouts.stream_error_pause_ms = 60;
  stravo::ServerOf(handle)->SetTimeouts(timeouts);
  const std::string endless_header(40000, 'x');
  for (const bool refuse : {false, true}) {
    for (int run = 0; run < 6; ++run) {
      SCOPED_TRACE(testing::Message() << (refuse ? "refused" : "accepted") << " run " << run);
      ScriptedPeer peer;
      std::atomic<bool> serving{true};
      std::thread server([&] {
        while (serving)
          if (auto stream = peer.NextStream(20ms)) stream->Send(endless_header);
      });
      auto connected = ConnectAsync(peer);
      if (refuse) {
        // Part-way through the wait, for a time that varies from run to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 40 * run));
        peer.SetRefusing(true);
      }
      EXPECT_FALSE(connected.get());
      EXPECT_EQ(error, OXC_ErrStream);
      peer.SetRefusing(false);
      ExpectStaysIdle(handle, {&peer}, 400ms);
      serving = false;
      server.join();
    }
  }
}

// The stream fails, and at once, during the pause before the reconnect, the
// host connects the object elsewhere, takes a frame and disconnects. The
// host's disconnect stands: neither server sees another request. The host's
// connect starts at a different moment of the pause in each run.
TEST_F(OxcTest, HostConnectDuringTheRestartPauseOverridesTheReconnect) {
  stravo::NetworkTimeouts timeouts = FastTimeouts();
  timeouts.stream_error_pause_ms = 40;
  // The second server always answers: only a machine under load would meet
  // the short waits, and fail the host's connect for it.
  timeouts.reply_ms = 5000;
  timeouts.stream_description_ms = 5000;
  stravo::ServerOf(handle)->SetTimeouts(timeouts);
  ScriptedPeer first;
  ScriptedPeer second;
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    auto stream = Connect(first);
    ASSERT_TRUE(stream);
    stream->Send(Encode({false, true, 0x80, 0, "x", 0xA6}));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * run));
    auto connected = ConnectAsync(second);
    std::shared_ptr<PeerConnection> other;
    // The object's own reconnect may reach the first server meanwhile; the
    // host's connect closes it again.
    while (!(other = second.NextStream(100ms)))
      ASSERT_NE(connected.wait_for(0s), std::future_status::ready);
    other->Send(kReplyHeader + Description(0));
    ASSERT_TRUE(connected.get());
    other->Send(KeyFramePacket("K"));
    ASSERT_TRUE(WaitQueued(1));
    EXPECT_EQ(Take().bytes, kVol + "K");
    EXPECT_TRUE(OXC_Disconnect(handle));
    ExpectStaysIdle(handle, {&first, &second}, 300ms);
    while (first.NextStream(0ms)) {
    }
  }
}

TEST_F(OxcTest, WaitForDataWakesForAFrameAndWhenTheConnectionIsLost) {
  const auto wait_async = [this](int timeout_ms) {
    return std::async(std::launch::async,
                      [=, this] { return OXC_WaitForData(handle, timeout_ms); });
  };
  // An idle object has nothing to wait for, even without a time limit.
  auto idle = wait_async(-1);
  ASSERT_EQ(idle.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(idle.get());

  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(OXC_WaitForData(handle, 0));
  EXPECT_FALSE(OXC_WaitForData(handle, 30));  // the time passes, still connected
  EXPECT_TRUE(OXC_IsSafeConnected(handle));

  auto frame = wait_async(-1);
  EXPECT_EQ(frame.wait_for(50ms), std::future_status::timeout);
  stream->Send(AudioPacket("a"));
  ASSERT_EQ(frame.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(frame.get());
  EXPECT_TRUE(OXC_WaitForData(handle, 0));
  EXPECT_EQ(Take().bytes, "a");

  // Through the reconnect after a corrupt stream.
  auto through_restart = wait_async(-1);
  stream->Send(Encode({false, true, 0x80, 0, "x", 0xA6}));
  auto again = peer.NextStream();
  ASSERT_TRUE(again);
  again->Send(kReplyHeader + Description(6));
  ASSERT_TRUE(WaitForWidth(176));
  again->Send(AudioPacket("b"));
  ASSERT_EQ(through_restart.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(through_restart.get());
  EXPECT_EQ(Take().bytes, "b");

  // The peer goes away; then the host disconnects from another thread.
  auto peer_gone = wait_async(-1);
  again->Close();
  ASSERT_EQ(peer_gone.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(peer_gone.get());
  auto third = Connect(peer);
  ASSERT_TRUE(third);
  auto host_gone = wait_async(60000);
  EXPECT_EQ(host_gone.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(OXC_Disconnect(handle));
  ASSERT_EQ(host_gone.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(host_gone.get());
}

// A host thread asleep in the wait is ended by another thread; an
// interruption with nobody waiting ends the next wait, and only that one.
TEST_F(OxcTest, InterruptWaitEndsTheWaitUnderWayOrTheNext) {
  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  auto waiting = std::async(std::launch::async, [this] { return OXC_WaitForData(handle, 60000); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  OXC_InterruptWait(handle);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  OXC_InterruptWait(handle);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(OXC_WaitForData(handle, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_FALSE(OXC_WaitForData(handle, 30));  // used up
  stream->Send(AudioPacket("a"));
  ASSERT_TRUE(WaitQueued(1));
  OXC_InterruptWait(handle);
  EXPECT_TRUE(OXC_WaitForData(handle, 60000)) << "a frame waits: the interrupted wait says so";
  EXPECT_EQ(Take().bytes, "a");
  EXPECT_EQ(OXC_GetQueueDrops(handle), 0u);
}

TEST_F(OxcTest, ConnectOnAConnectedObjectStartsAfresh) {
  ScriptedPeer peer;
  auto first = Connect(peer, 0);
  ASSERT_TRUE(first);
  auto second = Connect(peer, 7);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->WaitClientClosed(2s));
  int width = 0;
  OXC_GetAVInfo(handle, &width, nullptr, nullptr, nullptr);
  EXPECT_EQ(width, 640);
}

TEST_F(OxcTest, CorruptStreamReconnectsKeepingQueueAndPictureSize) {
  ScriptedPeer peer;
  auto stream = Connect(peer, 2);
  ASSERT_TRUE(stream);
  stream->Send(KeyFramePacket("K"));
  ASSERT_TRUE(WaitQueued(1));

  stream->Send(Encode({false, true, 0x80, 0, "x", 0xA6}));
  auto again = peer.NextStream();
  ASSERT_TRUE(again);  // a second request, on a new connection
  EXPECT_TRUE(again->WaitReceived(26, 2s));
  EXPECT_EQ(again->Received(), std::string("GET /vdata.v HTTP/1.1\r\n\r\n\0", 26));
  EXPECT_TRUE(stream->WaitClientClosed(2s));
  EXPECT_EQ(peer.CommandConnections(), 1);  // no second login
  int width = 0;
  EXPECT_TRUE(OXC_GetAVInfo(handle, &width, nullptr, nullptr, nullptr));
  EXPECT_EQ(width, 720);
  EXPECT_NE(ExceptionLogText().find("header id incorrect: (000001a6)!"), std::string::npos);

  again->Send(kReplyHeader + Description(6));
  // Packets that share the reply header's chunk wait for the next chunk, so
  // the frame goes out once the description is in.
  ASSERT_TRUE(WaitForWidth(176));
  again->Send(DeltaFramePacket("D"));  // no disconnection handler ran: deltas still welcome
  ASSERT_TRUE(WaitQueued(2));
  EXPECT_EQ(Take().bytes, kVol + "K");
  const Frame delta = Take();
  EXPECT_EQ(delta.bytes, "D");
  EXPECT_EQ(delta.width, 176);
}

// The receive thread reads on while reads come back full; what follows a
// corrupt packet on the old connection must not reach the new stream.
TEST_F(OxcTest, BytesAfterAStreamErrorAreDroppedWithTheConnection) {
  ScriptedPeer peer;
  auto stream = Connect(peer, 2);
  ASSERT_TRUE(stream);
  std::string rest;
  for (int i = 0; i < 5; ++i) rest += VideoFrame(true, Pattern(40000, i));
  stream->Send(Encode({false, true, 0x80, 0, "x", 0xA6}) + rest);
  auto again = peer.NextStream();
  ASSERT_TRUE(again);
  again->Send(kReplyHeader + Description(6));
  ASSERT_TRUE(WaitForWidth(176));
  again->Send(KeyFramePacket("K"));
  ASSERT_TRUE(WaitQueued(1));
  EXPECT_EQ(Take().bytes, kVol + "K");
  EXPECT_EQ(ExceptionLogText().find("Header buffer overflow"), std::string::npos);
  EXPECT_EQ(peer.StreamConnections(), 2);
}

TEST_F(OxcTest, ErrorsRaisedOnTheReceiveThreadRestartTheStream) {
  ScriptedPeer peer;
  auto stream = Connect(peer, 2);
  ASSERT_TRUE(stream);
  // A corrupt packet restarts the stream, and the new stream's description
  // comes without control data: a RuntimeError inside the parser.
  stream->Send(Encode({false, true, 0x80, 0, "x", 0xA6}));
  auto again = peer.NextStream();
  ASSERT_TRUE(again);
  again->Send(kReplyHeader + Encode({false, false, 2, 0, kVol}));
  auto third = peer.NextStream();
  ASSERT_TRUE(third);
  EXPECT_NE(ExceptionLogText().find("Desc: has_control_data"), std::string::npos);
  third->Send(kReplyHeader + Description(3));
  ASSERT_TRUE(WaitForWidth(352));
  third->Send(KeyFramePacket("K"));
  ASSERT_TRUE(WaitQueued(1));
  EXPECT_EQ(Take().width, 352);
}

TEST_F(OxcTest, PeerCloseDisconnectsEmptiesTheQueueAndDoesNotReconnect) {
  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  stream->Send(KeyFramePacket("K"));
  ASSERT_TRUE(WaitQueued(1));
  TraceCapture trace;
  stream->Close();
  // The socket is given up before the disconnection handler empties the
  // queue, so both are waited for.
  EXPECT_TRUE(Eventually(
      [&] { return OXC_IsSafeDisconnected(handle) && OXC_GetFrameQueueSize(handle) == 0; }));
  EXPECT_EQ(peer.NextStream(300ms), nullptr);
  EXPECT_NE(trace.Text().find("SVS_DataStream::DisconnectionHandler()\n"), std::string::npos);
}

TEST_F(OxcTest, IdleStreamIsDisconnected) {
  stravo::NetworkTimeouts timeouts = FastTimeouts();
  timeouts.idle_ms = 300;
  stravo::ServerOf(handle)->SetTimeouts(timeouts);
  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  TraceCapture trace;
  EXPECT_TRUE(stream->WaitClientClosed(3s));
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
  EXPECT_NE(trace.Text().find("Auto disconnection for idle network traffic\n"), std::string::npos);
  EXPECT_EQ(peer.NextStream(200ms), nullptr);
}

TEST_F(OxcTest, DestroyWithFramesQueuedFreesThem) {
  ScriptedPeer peer;
  auto stream = Connect(peer);
  ASSERT_TRUE(stream);
  stream->Send(VideoFrame(true, Pattern(20000)));
  for (int i = 0; i < 50; ++i) stream->Send(AudioPacket(Pattern(500, i)));
  ASSERT_TRUE(WaitQueued(51));
  OXC_DestroyObject(handle);
  handle = 0;
  EXPECT_TRUE(stream->WaitClientClosed(2s));
}

TEST_F(OxcTest, UnknownHandlesAreRefused) {
  unsigned char buffer[4];
  const std::vector<std::function<void(OXC_Handle)>> calls = {
      [](OXC_Handle h) { OXC_DestroyObject(h); },
      [](OXC_Handle h) { OXC_Connect(h, "127.0.0.1", "a", "b", nullptr); },
      [](OXC_Handle h) { OXC_Disconnect(h); },
      [](OXC_Handle h) { OXC_IsConnecting(h); },
      [](OXC_Handle h) { OXC_IsSafeConnected(h); },
      [](OXC_Handle h) { OXC_IsSafeDisconnected(h); },
      [](OXC_Handle h) { OXC_GetAVInfo(h, nullptr, nullptr, nullptr, nullptr); },
      [](OXC_Handle h) { OXC_GetMACInfo(h, nullptr); },
      [](OXC_Handle h) { OXC_GetFrameQueueSize(h); },
      [&buffer](OXC_Handle h) {
        OXC_GetAudioVideoData(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, buffer, 4);
      },
  };
  const OXC_Handle destroyed = OXC_CreateObject(0);
  OXC_DestroyObject(destroyed);
  for (OXC_Handle bad : {OXC_Handle{0}, handle + 1000, destroyed})
    for (const auto& call : calls) EXPECT_THROW(call(bad), stravo::RuntimeError) << bad;
  EXPECT_NE(ExceptionLogText().find("Desc: inst_ptr!=NULL"), std::string::npos);
  EXPECT_TRUE(OXC_IsSafeDisconnected(handle));  // the live object is untouched
}

TEST_F(OxcTest, ObjectsGetDistinctHandles) {
  std::vector<OXC_Handle> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(OXC_CreateObject(0));
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_NE(handles[i], 0u);
    EXPECT_NE(handles[i], handle);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  for (OXC_Handle h : handles) OXC_DestroyObject(h);
}

}  // namespace
}  // namespace stravo_test
