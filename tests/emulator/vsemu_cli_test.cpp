// vsemu's own command line and its standard-input commands: bad input is
// reported and changes nothing; the RS485 bridge never takes a port of the
// server's own services, whichever way it is asked to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/vsemu_console.h"
#include "emulator/vsemu_options.h"
#include "loopback.h"
#include "test_client.h"

namespace emulator {
namespace {

// Tests vsemu's argument parser without a server, then its console and command channel against a
// running one. ParseCommandLine returns the options together with an error text that is empty on
// success. For the rest, the fixture starts a new Server for each test, and lines go in through
// RunConsoleLine or over TCP. Refused input is checked by the answer and by reading the state back
// afterwards.
TEST(VsemuOptions, TheBridgeCannotTakeAServicePort) {
  const struct {
    std::vector<std::string> args;
    const char* clash;  // the service named in the error; nullptr: accepted
  } cases[] = {
      {{"--rs485-port", "80"}, "http"},
      {{"--rs485-port=9002"}, "motion"},
      {{"--command-port", "4001"}, "command"},  // the bridge's default port
      {{"--rs485-port", "5000", "--event-port", "5000"}, "event"},
      {{"--rs485-port", "4002"}, nullptr},
      {{"--rs485-port", "0", "--http-port", "0"}, nullptr},  // both "any free port"
  };
  for (const auto& c : cases) {
    const CommandLine parsed = ParseCommandLine(c.args);
    if (c.clash) {
      EXPECT_NE(parsed.error.find(std::string("it is the ") + c.clash + " port"), std::string::npos)
          << c.args[0] << ": " << parsed.error;
    } else {
      EXPECT_EQ(parsed.error, "") << c.args[0];
    }
  }
}

// Servers on different addresses are different devices, MAC included.
TEST(VsemuOptions, TheDefaultMacFollowsTheBindAddress) {
  const struct {
    std::vector<std::string> args;
    const char* mac;
  } cases[] = {
      {{}, "00-0A-7F-00-00-01"},
      {{"--bind", "127.0.0.5"}, "00-0A-7F-00-00-05"},
      {{"--bind=10.200.3.254"}, "00-0A-0A-C8-03-FE"},
      {{"--bind", "127.0.0.5", "--mac", "00-0A-0B-0C-0D-0E"}, "00-0A-0B-0C-0D-0E"},
      {{"--mac", "00-0A-0B-0C-0D-0E", "--bind", "127.0.0.5"}, "00-0A-0B-0C-0D-0E"},
  };
  for (const auto& c : cases) {
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.mac, c.mac) << (c.args.empty() ? "" : c.args.back());
  }
}

// gtest builds a new fixture for each test, so faults and settings changed by one test do not
// reach the next.
class VsemuConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    server_ = std::make_unique<Server>(options_);
    server_->Start();
  }
  Options options_;
  std::unique_ptr<Server> server_;
};

TEST_F(VsemuConsoleTest, BadInputIsReportedAndChangesNothing) {
  const struct {
    const char* line;
    const char* error;  // part of the reported error
  } cases[] = {
      {"fault stall-stream maybe", "fault NAME on|off"},
      {"fault stall-stream", "fault NAME on|off"},
      {"fault no-such-fault on", "unknown fault no-such-fault"},
      {"delay abc", "delay MS"},
      {"delay -5", "delay MS"},
      {"delay", "delay MS"},
      {"set nope 1", "unknown setting nope"},
      {"set video.hue 300", "bad value for video.hue"},
      {"set video.hue", "bad value for video.hue"},
      {"set rs485.port 23", "it is the command port"},
      {"set rs485.port 0", "bad value for rs485.port"},
      {"frobnicate", "unknown command frobnicate"},
  };
  // Every bad line runs against the same server, and the state is compared once after the loop. A
  // line that did change something would show there, though not which one it was.
  const auto settings_before = server_->settings();
  for (const auto& c : cases) {
    const ConsoleReply reply = RunConsoleLine(*server_, c.line);
    EXPECT_NE(reply.error.find(c.error), std::string::npos) << c.line << ": " << reply.error;
    EXPECT_EQ(reply.output, "") << c.line;
    EXPECT_FALSE(reply.quit) << c.line;
  }
  EXPECT_FALSE(server_->faults().stall_stream);
  EXPECT_EQ(server_->faults().reply_delay_ms, 0);
  EXPECT_EQ(server_->settings(), settings_before);
}

TEST_F(VsemuConsoleTest, GoodInputTakesEffect) {
  // Covers the same commands as the bad input, now with valid values; the answer is "ok" and the
  // error stays empty.
  for (const char* line :
       {"fault stall-stream on", "delay 20", "set video.hue 7", "set rs485.port 4555"}) {
    const ConsoleReply reply = RunConsoleLine(*server_, line);
    EXPECT_EQ(reply.error, "") << line;
    EXPECT_EQ(reply.output, "ok\n") << line;
  }
  EXPECT_TRUE(server_->faults().stall_stream);
  EXPECT_EQ(server_->faults().reply_delay_ms, 20);
  EXPECT_EQ(server_->setting("video.hue"), "7");
  EXPECT_EQ(server_->setting("rs485.port"), "4555");
  EXPECT_EQ(RunConsoleLine(*server_, "fault stall-stream off").error, "");
  EXPECT_FALSE(server_->faults().stall_stream);
  // Quitting is reported through the reply's flag, which stays false for bad input.
  EXPECT_TRUE(RunConsoleLine(*server_, "quit").quit);
}

TEST_F(VsemuConsoleTest, RemoteBridgeMoveOntoAServicePortIsRefused) {
  test::TestClient c(options_.bind, server_->port(Channel::command));
  // The login and the switch to simple mode come first; the rs485 commands below are sent in that
  // mode.
  c.Send("admin:admin\r\ntelnetswitch\r\n");
  EXPECT_EQ(c.ReadLine(), "SIMPLE MODE\r\n");
  // The ports are asked from the running server, so each request names a port that is really in
  // use.
  for (Channel service : {Channel::ptz, Channel::command, Channel::event, Channel::motion}) {
    c.Send("rs485 set port " + std::to_string(server_->port(service)) + "\r\n");
    EXPECT_EQ(c.ReadLine(), "FAIL\r\r\n") << ChannelName(service);
  }
  // After four refusals, three views must agree that the bridge has not moved: the command's
  // answer, the server's own record, and a real connection to 4001.
  c.Send("rs485 show port\r\n");
  EXPECT_EQ(c.ReadLine(), "4001\r\r\n");
  EXPECT_EQ(server_->port(Channel::rs485), 4001);
  EXPECT_TRUE(test::CanConnect(options_.bind, 4001));
}

}  // namespace
}  // namespace emulator
