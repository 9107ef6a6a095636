// Event channel, motion regions, RS485 bridge and PTZ requests.
#include <gtest/gtest.h>

#include <thread>

#include "emulator/emulator.h"
#include "loopback.h"
#include "test_client.h"

namespace emulator {
namespace {

using namespace std::chrono_literals;
using test::TestClient;

// Each test gets a fresh server on its own loopback address, so fixed port numbers such as 4555 do
// not collide with another server on this machine's other loopback addresses.
class ChannelsTest : public testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    // These characters precede each event the server sends, which is why the lines read below
    // begin with xx.
    options_.event_junk = "xx";
    server_ = std::make_unique<Server>(options_);
    server_->Start();
  }
  Options options_;
  std::unique_ptr<Server> server_;
};

TEST_F(ChannelsTest, EventChannelRecordsHeartbeatsAndSendsEventsInBothModes) {
  TestClient tcp(options_.bind, server_->port(Channel::event));
  tcp.Send("motion:viziva482\r\n");
  TestClient http(options_.bind, server_->port(Channel::ptz));
  // The second way in: the same login behind a prefix, sent to the ptz port instead of the event
  // port.
  http.Send("EVENT CHANNELmotion:viziva482\r\n");
  // Both connections must be registered before SendEvent, whose result is the number of receivers.
  ASSERT_TRUE(server_->WaitForEventConnections(2, 2s));
  tcp.Send("HEART\r\n");
  EXPECT_TRUE(server_->WaitForLine(Channel::event, "HEART", 2s));
  // Recorded under the event channel although it arrived on the ptz port.
  EXPECT_TRUE(server_->WaitForLine(Channel::event, "EVENT CHANNELmotion:viziva482", 1s));
  EXPECT_EQ(server_->SendEvent("MOTION 1\r\n"), 2);
  EXPECT_EQ(tcp.ReadLine(), "xxMOTION 1\r\n");
  EXPECT_EQ(http.ReadLine(), "xxMOTION 1\r\n");

  TestClient wrong(options_.bind, server_->port(Channel::event));
  wrong.Send("motion:wrong\r\n");
  // A wrong login gets no answer at all, just a closed connection.
  EXPECT_EQ(wrong.ReadUntilClosed(), "");
  EXPECT_TRUE(wrong.peer_closed());
}

TEST_F(ChannelsTest, MotionRegionsAreKept) {
  {
    // This connection ends with the block, so the read through another port below shows that the
    // region is kept by the server and not by the connection.
    TestClient c(options_.bind, server_->port(Channel::motion));
    c.Send("motion:viziva482\r\n");
    EXPECT_EQ(c.ReadLine(), "OK\r\n");
    c.Send("SET MOTION REGION 3 10 20 300 400\r\n");
    EXPECT_EQ(c.ReadLine(), "OK\r\n");
    // Region number 10 is out of range and is refused.
    c.Send("SET MOTION REGION 10 1 1 1 1\r\n");
    EXPECT_EQ(c.ReadLine(), "FAIL\r\n");
  }
  TestClient c(options_.bind, server_->port(Channel::ptz));
  c.Send("OCX CLImotion:viziva482\r\n");
  EXPECT_EQ(c.ReadLine(), "OK\r\n");
  c.Send("GET MOTION REGION 3\r\n");
  EXPECT_EQ(c.ReadLine(), "10 20 300 400\r\n");
  EXPECT_EQ(server_->motion_region(3), (std::array<int, 4>{10, 20, 300, 400}));
  server_->UpdateFaults([](Faults& f) { f.fail_answers = true; });
  // The same request that succeeded above now fails, because the fault overrides the answer while
  // the region itself is still set.
  c.Send("GET MOTION REGION 3\r\n");
  EXPECT_EQ(c.ReadLine(), "FAIL\r\n");
}

TEST_F(ChannelsTest, Rs485BridgeAnswersThroughTheModelAndCloses) {
  {
    TestClient c(options_.bind, server_->port(Channel::rs485));
    // The length is given explicitly because the data is binary; the expected answer even ends in
    // a zero byte, which a plain literal would lose. The default model inverts each byte: 01
    // becomes FE, A2 becomes 5D, FF becomes 00.
    c.Send(std::string("\x01\xA2\xFF", 3));
    EXPECT_EQ(c.ReadUntilClosed(), std::string("\xFE\x5D\x00", 3));
    EXPECT_TRUE(c.peer_closed());
  }
  server_->SetRs485Model({[](const std::string&) { return std::string("\x0A\xFF"); }, 1ms});
  TestClient c(options_.bind, server_->port(Channel::rs485));
  c.Send("?");
  EXPECT_EQ(c.ReadUntilClosed(), "\x0A\xFF");
  auto r =
      server_->WaitFor([](const Record& r) { return r.kind == Kind::bytes && r.text == "?"; }, 1s);
  EXPECT_TRUE(r.has_value());
}

TEST_F(ChannelsTest, RefusedPortsOpenAgainAndTheBridgeMoves) {
  server_->UpdateFaults([](Faults& f) { f.refuse_connections = true; });
  // Looks the port up at each call and tries a real connection, so it tells the state at that
  // moment.
  auto refused = [&](Channel ch) { return !test::CanConnect(options_.bind, server_->port(ch)); };
  for (Channel ch :
       {Channel::ptz, Channel::command, Channel::event, Channel::motion, Channel::rs485})
    EXPECT_TRUE(refused(ch)) << ChannelName(ch);
  // Replaces the whole set of faults with the defaults, whereas UpdateFaults changes single ones.
  server_->SetFaults({});
  EXPECT_TRUE(test::CanConnect(options_.bind, server_->port(Channel::ptz)));

  Options refusing = options_;
  refusing.bind = kit::test::unique_loopback_address();
  // Here the fault is part of the options, so it must hold from Start on, without a later update.
  refusing.faults.refuse_connections = true;
  Server from_the_start(refusing);
  from_the_start.Start();
  EXPECT_FALSE(test::CanConnect(refusing.bind, from_the_start.port(Channel::command)));

  TestClient c(options_.bind, server_->port(Channel::command));
  c.Send("admin:admin\r\ntelnetswitch\r\nrs485 set port 4555\r\nrs485 show port\r\n");
  EXPECT_EQ(c.ReadLine(), "SIMPLE MODE\r\n");
  EXPECT_EQ(c.ReadLine(), "OK\r\r\n");
  EXPECT_EQ(c.ReadLine(), "4555\r\r\n");
  // The answer may arrive before the bridge listens on its new port, so this tries for up to 40 x
  // 25 ms, one second.
  for (int i = 0; i < 40 && !test::CanConnect(options_.bind, 4555); ++i)
    std::this_thread::sleep_for(25ms);
  TestClient bridge(options_.bind, 4555);
  bridge.Send("A");
  // The moved bridge still inverts: A is 0x41, which becomes 0xBE.
  EXPECT_EQ(bridge.ReadUntilClosed(), "\xBE");
  EXPECT_FALSE(test::CanConnect(options_.bind, 4001));

  // Closes the bridge alone; the command port must go on accepting.
  server_->UpdateFaults([](Faults& f) { f.refuse_bridge = true; });
  EXPECT_FALSE(test::CanConnect(options_.bind, 4555));
  EXPECT_TRUE(test::CanConnect(options_.bind, server_->port(Channel::command)));
  server_->SetFaults({});
  EXPECT_TRUE(test::CanConnect(options_.bind, 4555));
}

TEST_F(ChannelsTest, PtzRequestsAreRecordedInOrder) {
  for (const char* command : {"PanLeft", "TiltUp", ""}) {
    TestClient c(options_.bind, server_->port(Channel::ptz));
    c.Send(std::string("GET /") + command + " HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n");
    // Waiting for the server to close finishes one request before the next begins, which makes the
    // recorded order predictable.
    c.ReadUntilClosed();
  }
  ASSERT_TRUE(
      server_->WaitForCount([](const Record& r) { return r.kind == Kind::request; }, 3, 2s));
  std::vector<std::string> paths;
  uint64_t last_connection = 0;
  for (const Record& r : server_->records(Channel::ptz)) {
    if (r.kind != Kind::request) continue;
    paths.push_back(r.text);
    // Strictly greater, so each request must have come on a connection of its own.
    EXPECT_GT(r.connection, last_connection) << "numbered in the order of acceptance";
    last_connection = r.connection;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"PanLeft", "TiltUp", ""}));
  // Index 1 and not 0: another record comes before the first request. The raw text keeps the
  // header lines that the path in text leaves out.
  EXPECT_EQ(server_->records(Channel::ptz)[1].raw,
            "GET /PanLeft HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n");
}

}  // namespace
}  // namespace emulator
