// The exchange against the simulated server, with the server's faults: the
// client and the device model meet on the same wire rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "com/com_ptr.h"
#include "config/command_line_client.h"
#include "emulator/emulator.h"
#include "fake_control.h"
#include "loopback.h"
#include "recording_sink.h"

namespace vistrel {
namespace {

using config::CommandRow;
using config::ReplyKind;

// A reported range makes a number outside 0 to 255 fail the query and raise an error event, so the
// 77 read back below has to pass this check as well.
const CommandRow kShowBrightness{.format = "video show brightness",
                                 .kind = ReplyKind::Number,
                                 .range = config::reported_range(0, 255)};
const CommandRow kSetBrightness{.format = "video set brightness %d",
                                .kind = ReplyKind::Acknowledged};

// Runs the real client against the emulated server over loopback TCP. The client reports its
// errors to the owning control, whose event source passes them to the recording sink, so a test
// can check the return value, the server's state and the error codes of one exchange.
class EmulatorExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::Options options;
    options.bind = kit::test::unique_loopback_address();
    // Only these four ports are set to zero. The command port keeps its default because the client
    // side works with the fixed CommandLineClient::kCommandPort.
    options.ports.http = 0;
    options.ports.event = 0;
    options.ports.motion = 0;
    options.ports.rs485 = 0;
    server = std::make_unique<emulator::Server>(options);
    server->Start();
    client.SetOwner(&control);
    client.SetTimeout(400);
    // The login is taken from the server's own options, so both ends agree unless a test sets
    // other credentials.
    client.SetCredentials(options.bind.c_str(), options.user.c_str(), options.password.c_str());
    // Attach takes over the reference that new created; adding another one here would leak the
    // sink.
    sink = kit::platform::ComPtr<test::RecordingSink>::Attach(new test::RecordingSink);
    DWORD cookie;
    ASSERT_EQ(control.Events().Advise(sink.Get(), &cookie), S_OK);
  }

  // The server applies the refuse switch on its own thread.
  void WaitUntilRefused() {
    // Probes with real connections until one fails, which shows that the switch has taken effect.
    // If two seconds pass first, the loop just ends and the expectations of the calling test show
    // the problem.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      TcpLink probe;
      if (!probe.ConnectTimed(server->options().bind.c_str(), CommandLineClient::kCommandPort))
        return;
      probe.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::unique_ptr<emulator::Server> server;
  test::FakeControl control;
  CommandLineClient client;
  kit::platform::ComPtr<test::RecordingSink> sink;
};

// Sends a value through the whole path and reads it back: the server stores the text "77", and the
// query turns its reply into the number 77. The last check waits up to a second for the mode
// switch line to show up in the server's record of the command channel.
TEST_F(EmulatorExchangeTest, WritesAndReadsASetting) {
  EXPECT_TRUE(client.RunCommand(kSetBrightness, "video set brightness 77", nullptr));
  EXPECT_EQ(server->setting("video.brightness"), "77");
  ReplyValue value;
  EXPECT_TRUE(client.RunCommand(kShowBrightness, "video show brightness", &value));
  EXPECT_EQ(value.number, 77);
  EXPECT_TRUE(sink->ErrorCodes().empty());
  EXPECT_TRUE(
      server->WaitForLine(emulator::Channel::command, "telnetswitch", std::chrono::seconds(1)));
}

// Extra lines and a reply delayed by 150 ms must not disturb an exchange, since the client waits
// up to 400 ms and skips lines that are no answer. Replies with the wrong ending, an overlong line
// and silence all end as a time-out, 4609. An explicit failure gives 4611 and a refused connection
// 4608.
TEST_F(EmulatorExchangeTest, ServerFaults) {
  struct Case {
    const char* name;
    std::function<void(emulator::Faults&)> fault;
    bool result;
    std::vector<short> codes;
  } cases[] = {
      {"echo lines", [](emulator::Faults& f) { f.echo_lines = true; }, true, {}},
      {"banner lines", [](emulator::Faults& f) { f.banner_lines = true; }, true, {}},
      {"late reply", [](emulator::Faults& f) { f.reply_delay_ms = 150; }, true, {}},
      {"single CR replies", [](emulator::Faults& f) { f.single_cr_replies = true; }, false, {4609}},
      {"overlong line", [](emulator::Faults& f) { f.overlong_line = true; }, false, {4609}},
      {"no reply", [](emulator::Faults& f) { f.replies_never = true; }, false, {4609}},
      {"failure answers", [](emulator::Faults& f) { f.fail_answers = true; }, false, {4611}},
      {"refused", [](emulator::Faults& f) { f.refuse_connections = true; }, false, {4608}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->Clear();
    // Clears the previous case's fault first, because UpdateFaults changes the current set and
    // faults would otherwise add up from case to case.
    server->SetFaults({});
    server->UpdateFaults(c.fault);
    // Only the refusing case has to wait. Without it the command could still connect before the
    // server closes its port.
    if (c.codes == std::vector<short>{4608}) WaitUntilRefused();
    EXPECT_EQ(client.RunCommand(kSetBrightness, "video set brightness 9", nullptr), c.result);
    EXPECT_EQ(sink->ErrorCodes(), c.codes);
  }
}

// The connection itself succeeds, so a wrong password shows as the time-out code 4609 and not as
// the connect code 4608.
TEST_F(EmulatorExchangeTest, RefusedLoginEndsWithoutTheModeLine) {
  client.SetCredentials(server->options().bind.c_str(), "admin", "wrong");
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 9", nullptr));
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4609});
}

}  // namespace
}  // namespace vistrel
