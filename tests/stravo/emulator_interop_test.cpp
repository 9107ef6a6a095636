// The exported functions against the simulated video server: the two sides
// of the wire must agree on login, stream description, packets and frames,
// and the library must ride out the server's stream faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "interface/core_api.h"
#include "loopback.h"
#include "stravo.h"
#include "stravo_fixture.h"

namespace stravo_test {
namespace {

using namespace std::chrono_literals;

// Gives each test its own library object and loopback address. SetUp only fills in the options,
// and the server doesn't exist until the test calls Start, so a test can still change options or
// faults before that.
class EmulatorTest : public StravoTest {
 protected:
  void SetUp() override {
    StravoTest::SetUp();
    options.bind = kit::test::unique_loopback_address();
    options.mac = "00-1a-2b-3c-4d-5e";
    options.resolution = 1;  // PAL_FIELD
    options.audio_law = 1;
    options.audio_bit_rate = 3;
    options.speed = 10;
    handle = OXC_CreateObject(0);
    stravo::ServerOf(handle)->SetTimeouts(FastTimeouts());
  }
  // The object goes first, so the library's side is shut down while the server it may be connected
  // to still exists.
  void TearDown() override {
    OXC_DestroyObject(handle);
    server.reset();
    StravoTest::TearDown();
  }

  // Builds the server from the options as they stand at this moment. Later fault changes go
  // through the server's own UpdateFaults or SetFaults.
  void Start() {
    server = std::make_unique<emulator::Server>(options);
    server->Start();
  }
  bool Connect() {
    return OXC_Connect(handle, options.bind.c_str(), options.user.c_str(), options.password.c_str(),
                       &error);
  }
  // Takes frames until one satisfies want, or time runs out.
  bool TakeUntil(const std::function<bool(int type, bool key, int width, int rate)>& want) {
    // The size has to exceed the largest frame expected: a frame that doesn't fit stays at the
    // front of the queue, and the polling below would meet the same frame until time ran out.
    std::vector<unsigned char> buffer(200000);
    // An empty queue and an unwanted frame both count as "not yet". Unwanted frames are consumed
    // on the way, so a later call can't find them again.
    return Eventually(
        [&] {
          int type = -1, width = -1, rate = -1;
          bool key = false;
          return OXC_GetAudioVideoData(handle, &type, &key, &width, nullptr, &rate, nullptr,
                                       buffer.data(), static_cast<int>(buffer.size())) &&
                 want(type, key, width, rate);
        },
        4s);
  }
  // Counts the stream requests recorded so far. Tests note the value before a fault and compare it
  // afterwards: a higher count means the library has asked for the stream again.
  size_t StreamRequests() {
    const auto records = server->records(emulator::Channel::stream);
    return std::count_if(records.begin(), records.end(), [](const emulator::Record& r) {
      return r.kind == emulator::Kind::request;
    });
  }

  emulator::Options options;
  std::unique_ptr<emulator::Server> server;
  OXC_Handle handle = 0;
  // Starts outside the named codes, so a test that expects OXC_ErrNone also proves that the
  // connect wrote the value.
  OXC_ErrorCode error = static_cast<OXC_ErrorCode>(-1);
};

TEST_F(EmulatorTest, ConnectsAndDeliversVideoAndAudio) {
  Start();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(error, OXC_ErrNone);
  std::array<int, 4> info{};
  EXPECT_TRUE(OXC_GetAVInfo(handle, &info[0], &info[1], &info[2], &info[3]));
  // Resolution 1 shows up as 720 by 288, and the audio values 1 and 3 are the ones set in SetUp,
  // carried over the wire.
  EXPECT_EQ(info, (std::array<int, 4>{720, 288, 1, 3}));
  std::array<unsigned char, 6> mac{};
  OXC_GetMACInfo(handle, mac.data());
  EXPECT_EQ(mac, (std::array<unsigned char, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  const auto login = server->WaitFor(
      [](const emulator::Record& r) {
        return r.channel == emulator::Channel::console && r.kind == emulator::Kind::login;
      },
      1s);
  ASSERT_TRUE(login);
  // The fixture leaves user and password alone, so the credentials in this line are the defaults
  // of emulator::Options.
  EXPECT_EQ(login->raw, "ZAZOD CONSOLE admin:admin\r\n");
  EXPECT_TRUE(server->WaitForLine(emulator::Channel::console, "net show mac", 1s));

  EXPECT_TRUE(TakeUntil(
      [](int type, bool key, int width, int) { return type == 0 && key && width == 720; }));
  EXPECT_TRUE(TakeUntil([](int type, bool key, int, int) { return type == 0 && !key; }));
  // Audio frames carry a sample rate and a width of 0, while the video frames awaited above have
  // the picture's width.
  EXPECT_TRUE(TakeUntil(
      [](int type, bool, int width, int rate) { return type == 1 && rate == 8000 && width == 0; }));
  EXPECT_TRUE(OXC_Disconnect(handle));
}

TEST_F(EmulatorTest, ConnectFailuresGiveTheirErrorCodes) {
  const struct {
    const char* what;
    std::function<void(emulator::Faults&)> fault;
    OXC_ErrorCode code;
  } cases[] = {
      {"login unanswered", [](emulator::Faults& f) { f.login_never_answered = true; },
       OXC_ErrLogin},
      {"no description", [](emulator::Faults& f) { f.no_stream_description = true; },
       OXC_ErrStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With a fresh address for each case, nothing left over from the previous server can interfere
    // with the next.
    options.bind = kit::test::unique_loopback_address();
    c.fault(options.faults);
    Start();
    EXPECT_FALSE(Connect());
    EXPECT_EQ(error, c.code);
    // A failed connect must leave the object idle, because the next case connects the same handle
    // again.
    EXPECT_TRUE(OXC_IsSafeDisconnected(handle));
    server.reset();
    // Each case sets one fault and clears none. Without this reset the second case would still
    // have its login unanswered and end in OXC_ErrLogin instead of OXC_ErrStream.
    options.faults = {};
  }
}

// Each corrupt stream is dropped and requested again, without a new login;
// once the fault is off, key frames reach the queue again.
TEST_F(EmulatorTest, RecoversFromEveryStreamFault) {
  // Each entry switches a single fault on or off and leaves the other faults as they are, so one
  // loop body can serve them all.
  const std::function<void(emulator::Faults&, bool)> faults[] = {
      [](emulator::Faults& f, bool on) { f.bad_header_id = on; },
      [](emulator::Faults& f, bool on) { f.data_size_zero = on; },
      [](emulator::Faults& f, bool on) { f.data_size_1025 = on; },
      [](emulator::Faults& f, bool on) { f.oversized_frame = on; },
  };
  Start();
  ASSERT_TRUE(Connect());
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(i);
    // Taken before the fault is switched on, so that a restart that follows at once is still
    // noticed.
    const size_t requests = StreamRequests();
    server->UpdateFaults([&](emulator::Faults& f) { faults[i](f, true); });
    EXPECT_TRUE(Eventually([&] { return StreamRequests() > requests; }, 4s));
    server->UpdateFaults([&](emulator::Faults& f) { faults[i](f, false); });
    EXPECT_TRUE(TakeUntil(
        [](int type, bool key, int width, int) { return type == 0 && key && width == 720; }));
  }
  // The server has kept its records since Start, so a single login here covers the first connect
  // and the restarts of all four faults.
  const auto logins = server->records(emulator::Channel::console);
  EXPECT_EQ(
      std::count_if(logins.begin(), logins.end(),
                    [](const emulator::Record& r) { return r.kind == emulator::Kind::login; }),
      1);
}

TEST_F(EmulatorTest, DescriptionWithoutControlDataRestartsTheStream) {
  Start();
  ASSERT_TRUE(Connect());
  const size_t requests = StreamRequests();
  // This fault must be in place before the stream is broken, or the replacement stream could still
  // begin with a complete description.
  server->UpdateFaults([](emulator::Faults& f) { f.description_without_control = true; });
  // Only a new stream starts with a description: break this one first.
  server->UpdateFaults([](emulator::Faults& f) { f.bad_header_id = true; });
  // Two further requests are needed: one replaces the broken stream, and the next shows that the
  // incomplete description caused a restart too. From a count of 1, the wait is for 3.
  EXPECT_TRUE(Eventually([&] { return StreamRequests() >= requests + 2; }, 4s));
  EXPECT_NE(ExceptionLogText().find("Desc: has_control_data"), std::string::npos);
  // Clears both faults together, so the next stream can start with a full description and valid
  // headers.
  server->SetFaults({});
  EXPECT_TRUE(TakeUntil([](int type, bool key, int, int) { return type == 0 && key; }));
}

TEST_F(EmulatorTest, ServerClosingMidFrameLeavesTheObjectDisconnected) {
  Start();
  ASSERT_TRUE(Connect());
  // Waits until frames are flowing, so that the close interrupts a running stream and not the
  // start of one.
  ASSERT_TRUE(TakeUntil([](int type, bool key, int, int) { return type == 0 && key; }));
  const size_t requests = StreamRequests();
  server->UpdateFaults([](emulator::Faults& f) { f.close_mid_frame = true; });
  // The socket is given up before the disconnection handler empties the
  // queue, so both are waited for.
  EXPECT_TRUE(Eventually(
      [&] { return OXC_IsSafeDisconnected(handle) && OXC_GetFrameQueueSize(handle) == 0; }, 4s));
  // Leaves time for an unwanted reconnect to show. Unlike a corrupt stream, a close by the server
  // must not lead to a new request.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StreamRequests(), requests);
}

}  // namespace
}  // namespace stravo_test
