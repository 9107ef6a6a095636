// The receive thread against a scripted peer, at the moment the host
// disconnects while a chunk is already read.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "network/data_stream.h"
#include "scripted_peer.h"
#include "stravo_fixture.h"
#include "stream_builder.h"

namespace stravo_test {
namespace {

using namespace std::chrono_literals;

// A data stream whose lock the test can hold, to stop the receive thread
// between its read and the parse.
class HeldStream : public stravo::SVS_DataStream {
 public:
  HeldStream() { SetTimeouts(FastTimeouts()); }
  ~HeldStream() override {
    Disconnect();
    RequestStop();
    Join();
  }

  void DataHandler(const uint8_t* data, int count) override {
    bytes_taken += count;
    SVS_DataStream::DataHandler(data, count);
  }

  void Hold() { stream_lock.Wait(); }
  void Release() { stream_lock.Signal(); }
  // Threads waiting for the lock while the test holds it.
  int Waiters() { return -stream_lock.State(); }

  std::atomic<int> bytes_taken{0};
};

struct StaleChunkCase {
  const char* name;
  std::string before;  // taken before the test holds the lock
  std::string stale;   // read while the lock is held; restarts the stream when parsed
};
void PrintTo(const StaleChunkCase& c, std::ostream* out) { *out << c.name; }

class StaleChunkTest : public StravoTest, public testing::WithParamInterface<StaleChunkCase> {};

// The receive thread has read a chunk that restarts the stream and waits
// for the lock while the host disconnects. Whichever gets the lock first,
// the host's disconnect stands: a chunk of the connection it closed is not
// parsed after the close, so it cannot restart a stream that the host has
// ended. Which thread the lock goes to first is up to the scheduler, hence
// the rounds.
TEST_P(StaleChunkTest, ReadBeforeADisconnectRestartsNothingAfterIt) {
  const StaleChunkCase& c = GetParam();
  HeldStream stream;
  ScriptedPeer peer;
  ASSERT_TRUE(stream.StartThread());
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    while (peer.NextStream(0ms)) {  // a reconnect's, closed by the last round's disconnect
    }
    ASSERT_TRUE(stream.Connect(peer.address().c_str()));
    ASSERT_TRUE(stream.StartStream(false));
    auto connection = peer.NextStream();
    ASSERT_TRUE(connection);
    stream.bytes_taken = 0;
    connection->Send(c.before);
    ASSERT_TRUE(
        Eventually([&] { return stream.bytes_taken == static_cast<int>(c.before.size()); }));

    stream.Hold();
    connection->Send(c.stale);
    const bool read = Eventually([&] { return stream.Waiters() == 1; });
    auto disconnected = std::async(std::launch::async, [&] { return stream.Disconnect(); });
    const bool both_wait = Eventually([&] { return stream.Waiters() == 2; });
    stream.Release();
    ASSERT_TRUE(read);
    ASSERT_TRUE(both_wait);
    disconnected.get();

    // Longer than the pause after a stream error and a reconnect on
    // loopback. A reconnect that went out before the host's disconnect took
    // the lock is closed by it, and its request is counted by now.
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(stream.ReconnectRequested());
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_FALSE(stream.IsConnecting());
    const int streams = peer.StreamConnections();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(peer.StreamConnections(), streams);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleChunkTest,
    testing::Values(
        // Found corrupt while parsing: the stream restarts under the same hold of the lock.
        StaleChunkCase{"CorruptPacket", kReplyHeader + Description(0),
                       Encode({false, true, 0x80, 0, "x", 0xA6})},
        // Raised while parsing: the lock is let go before the restart takes it again.
        StaleChunkCase{"HeaderThatNeverEnds",
                       std::string(stravo::SVS_DataStream::kHeaderBufferSize, 'x'), "x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stravo_test
