// The motion regions: reading and writing them in both modes against the
// simulated server, the member checks, the reply rules, and a server that
// does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "channels/motion_link.h"
#include "fixture.h"
#include "loopback.h"
#include "peer.h"

namespace channels_test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;
using Clock = std::chrono::steady_clock;

// One connect mode with the port and the complete login line that the server should see for it.
struct Mode {
  ZelVSEvtConnectMode mode;
  unsigned short port;
  const char* login;
};
// Found by the test framework through the namespace, so that a failing case is shown by its port
// and not as raw bytes.
void PrintTo(const Mode& m, std::ostream* os) { *os << "port " << m.port; }

class MotionRegionModes : public ::testing::TestWithParam<Mode> {};

TEST_P(MotionRegionModes, WriteThenReadBackOverTheirOwnConnections) {
  const Mode& m = GetParam();
  Device device;
  auto* events = device.channels.events;
  ASSERT_EQ(events->SetMotionRegion(m.mode, 3, 10, 20, 300, 400), S_OK);
  EXPECT_EQ(device.server.motion_region(3), (std::array<int, 4>{10, 20, 300, 400}));
  short lx = 0, ly = 0, rx = 0, ry = 0;
  ASSERT_EQ(events->GetMotionRegion(m.mode, 3, &lx, &ly, &rx, &ry), S_OK);
  EXPECT_EQ((std::array<short, 4>{lx, ly, rx, ry}), (std::array<short, 4>{10, 20, 300, 400}));
  // Region 9 is the highest number accepted. The values take in both ends of the short range and a
  // negative number, which travel as plain decimal text.
  ASSERT_EQ(events->SetMotionRegion(m.mode, 9, -5, 0, 32767, -32768), S_OK);
  EXPECT_EQ(device.server.motion_region(9), (std::array<int, 4>{-5, 0, 32767, -32768}));

  const std::vector<Record> records = device.server.records(Channel::motion);
  std::vector<std::string> lines;
  int logins = 0;
  // Logins are counted and compared one by one, while request lines are collected in order and
  // compared as a whole afterwards.
  for (const Record& r : records) {
    if (r.kind == Kind::login) {
      ++logins;
      EXPECT_EQ(r.raw, m.login);
      EXPECT_EQ(r.port, m.port);
    }
    if (r.kind == Kind::line) lines.push_back(r.raw);
  }
  EXPECT_EQ(logins, 3);  // one connection per call
  EXPECT_EQ(lines, (std::vector<std::string>{"SET MOTION REGION 3 10 20 300 400\r\n",
                                             "GET MOTION REGION 3\r\n",
                                             "SET MOTION REGION 9 -5 0 32767 -32768\r\n"}));
  // The link is closed again after each call and is not kept for the next one.
  EXPECT_FALSE(device.channels.state().motion.IsOpen());
  EXPECT_TRUE(device.channels.control.codes().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModes, MotionRegionModes,
                         ::testing::Values(Mode{zelEvtModeHTTP, 80, "OCX CLImotion:viziva482\r\n"},
                                           Mode{zelEvtModeTCP, 9002, "motion:viziva482\r\n"}));

TEST(MotionRegion, ArgumentsAreCheckedBeforeTheConnection) {
  Device device;
  // With the control not connected, a call with good arguments gives 2050. A bad argument must
  // still give 1026, which shows that arguments are looked at first.
  device.channels.control.connected = false;
  auto* events = device.channels.events;
  short v = 7;
  const auto bad = static_cast<ZelVSEvtConnectMode>(2);
  // Regions run from 0 to 9, so 10 and -1 are the nearest values outside.
  EXPECT_EQ(events->GetMotionRegion(zelEvtModeTCP, 10, &v, &v, &v, &v), E_POINTER);
  EXPECT_EQ(events->GetMotionRegion(zelEvtModeTCP, -1, &v, &v, &v, &v), E_POINTER);
  EXPECT_EQ(events->GetMotionRegion(bad, 0, &v, &v, &v, &v), E_POINTER);
  // One null among the four out-pointers is enough to refuse the call.
  EXPECT_EQ(events->GetMotionRegion(zelEvtModeTCP, 0, &v, &v, &v, nullptr), E_POINTER);
  EXPECT_EQ(events->SetMotionRegion(zelEvtModeTCP, 10, 1, 2, 3, 4), E_POINTER);
  EXPECT_EQ(events->SetMotionRegion(bad, 0, 1, 2, 3, 4), E_POINTER);
  EXPECT_EQ(events->GetMotionRegion(zelEvtModeTCP, 0, &v, &v, &v, &v), E_FAIL);
  EXPECT_EQ(events->SetMotionRegion(zelEvtModeTCP, 0, 1, 2, 3, 4), E_FAIL);
  // The six calls with a bad argument come first, then the two that fail just because the control
  // is not connected.
  EXPECT_EQ(device.channels.control.codes(),
            (std::vector<short>{1026, 1026, 1026, 1026, 1026, 1026, 2050, 2050}));
  // A failed query leaves the caller's values as they were.
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(device.server.records().empty());
}

// A motion-region peer on port 9002 that accepts the login and answers the
// one request with a scripted line.
struct ScriptedMotionServer {
  // The address is declared before the peer, so it is already set when the peer is constructed
  // with it.
  explicit ScriptedMotionServer(std::string reply, bool answer_login = true)
      : address(kit::test::unique_loopback_address()),
        peer(address, 9002, [reply, answer_login](PeerSocket& socket) {
          std::string line;
          if (!socket.ReadLine(line)) return;
          if (answer_login) socket.Send("OK\r\n");
          if (!socket.ReadLine(line)) return;
          socket.Send(reply);
          // Keeps the connection open until the client closes it, or for 3 s, so that the client
          // has the reply in hand before the connection ends.
          socket.WaitForClose(3000);
        }) {}
  std::string address;
  Peer peer;
};

TEST(MotionRegion, AFailReplyReadsAsZerosAndSucceeds) {
  ScriptedMotionServer server("FAIL\r\n");
  Channels channels(server.address);
  // Starts at ones, so the zeros expected below must have been written by the call.
  short v[4] = {1, 1, 1, 1};
  EXPECT_EQ(channels.events->GetMotionRegion(zelEvtModeTCP, 4, &v[0], &v[1], &v[2], &v[3]), S_OK);
  // FAIL holds no leading digits, so it reads as four zeros, and the query counts as answered.
  EXPECT_EQ((std::array<short, 4>{v[0], v[1], v[2], v[3]}), (std::array<short, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(channels.control.codes().empty());
}

TEST(MotionRegion, OtherLinesBeforeOkAreSkippedWhileAwaitingIt) {
  const std::string address = kit::test::unique_loopback_address();
  // Sends its extra lines ahead of the login's OK, then answers the setting with a plain OK.
  // Taking an extra line for a refusal would fail the call.
  Peer peer(address, 9002, [](PeerSocket& socket) {
    std::string line;
    if (!socket.ReadLine(line)) return;
    socket.Send("Welcome\r\nOK\r\r\n");  // neither is the OK line
    socket.Send("OK\r\n");
    if (!socket.ReadLine(line)) return;
    socket.Send("OK\r\n");
    socket.WaitForClose(3000);
  });
  Channels channels(address);
  EXPECT_EQ(channels.events->SetMotionRegion(zelEvtModeTCP, 1, 1, 2, 3, 4), S_OK);
}

// Each field gives its leading number, or 0 if it has none or is absent: "7 x -3" reads as 7, 0,
// -3, 0. Repeated spaces count as one and a fifth field is ignored. A number too large for a short
// wraps, so 70000 becomes 70000 - 65536 = 4464.
TEST(MotionRegion, ReplyFieldsAreReadFromTheirLeadingDigits) {
  struct Case {
    const char* line;
    std::array<short, 4> values;
  } cases[] = {
      {"10 20 300 400\r\n", {10, 20, 300, 400}},
      {"FAIL\r\n", {0, 0, 0, 0}},
      {"\r\n", {0, 0, 0, 0}},
      {"7 x -3\r\n", {7, 0, -3, 0}},
      {"1  2 3 4 5\r\n", {1, 2, 3, 4}},
      {"+5 12abc 70000 -1\r\n", {5, 12, static_cast<short>(70000), -1}},
  };
  for (const Case& c : cases) {
    const vistrel::channels::MotionRegion r = vistrel::channels::ParseMotionRegion(c.line);
    EXPECT_EQ((std::array<short, 4>{r.lx, r.ly, r.rx, r.ry}), c.values) << c.line;
  }
}

TEST(MotionRegion, ASettingNeverAnsweredFailsAfterTheReplyWaitAndClosesTheLink) {
  emulator::Options options = ServerOptions();
  // The server takes the login but does not answer requests, so the call fails in the wait for the
  // setting's reply.
  options.faults.replies_never = true;
  Device device(options);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(device.channels.events->SetMotionRegion(zelEvtModeTCP, 2, 1, 2, 3, 4), E_FAIL);
  const Clock::duration took = Clock::now() - start;
  // Not sooner than the 300 ms reply wait: a quicker failure would mean that the call did not wait
  // for the answer at all.
  EXPECT_GE(took, std::chrono::milliseconds(kReplyTimeoutMs));
  EXPECT_LT(took, 2s);
  // The request did reach the server, so the failure is a timeout and not a failed send.
  EXPECT_TRUE(device.server.WaitForLine(Channel::motion, "SET MOTION REGION 2 1 2 3 4", 1s));
  EXPECT_FALSE(device.channels.state().motion.IsOpen());
  EXPECT_TRUE(device.channels.control.codes().empty());  // no code of its own
}

TEST(MotionRegion, ALoginNeverAnsweredFailsTheQuery) {
  emulator::Options options = ServerOptions();
  options.faults.login_never_answered = true;
  Device device(options);
  short v = 0;
  EXPECT_EQ(device.channels.events->GetMotionRegion(zelEvtModeHTTP, 0, &v, &v, &v, &v), E_FAIL);
  // Leaves time for a request sent too early to arrive and be recorded.
  std::this_thread::sleep_for(50ms);
  // No request line may follow a login that was not answered.
  for (const Record& r : device.server.records(Channel::motion)) EXPECT_NE(r.kind, Kind::line);
}

TEST(MotionRegion, NoServerFailsWithoutACode) {
  // Nothing listens on this fresh address. As with the event channel's Connect, a failed
  // connection returns E_FAIL and reports no code to the host.
  Channels channels(kit::test::unique_loopback_address());
  short v = 0;
  EXPECT_EQ(channels.events->GetMotionRegion(zelEvtModeTCP, 0, &v, &v, &v, &v), E_FAIL);
  EXPECT_TRUE(channels.control.codes().empty());
}

}  // namespace
}  // namespace channels_test
