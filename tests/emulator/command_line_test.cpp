// The command line as a client sees it: login, mode switch, and replies that
// follow the settings the earlier commands left.
#include <gtest/gtest.h>

#include "emulator/emulator.h"
#include "loopback.h"
#include "test_client.h"

namespace emulator {
namespace {

using namespace std::chrono_literals;
using test::TestClient;

// Every test gets a fresh Server that differs from the default Options only in its bind address,
// so settings start from their defaults and nothing one test stores reaches the next.
class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    server_ = std::make_unique<Server>(options_);
    server_->Start();
  }
  // Logs in on port 23 and switches to the simple mode.
  std::unique_ptr<TestClient> Login() {
    auto c = std::make_unique<TestClient>(options_.bind, server_->port(Channel::command));
    c->Send("admin:admin\r\n");
    c->Send("telnetswitch\r\n");
    // A correct login gives no line of its own, so the first line back is the mode line. Reading
    // it here leaves the connection in step: the next line a caller reads belongs to its own first
    // command.
    EXPECT_EQ(c->ReadLine(), "SIMPLE MODE\r\n");
    return c;
  }
  Options options_;
  std::unique_ptr<Server> server_;
};

// The command is held without its line end, which the loop adds. The reply is the whole line as
// ReadLine returns it, so its double CR before the LF is part of what is checked.
struct Exchange {
  const char* command;
  const char* reply;
};

// Run in order on one connection: each "show" reports what the "set" before it stored.
const Exchange kSession[] = {
    {"video show resolution", "PAL-CIF\r\r\n"},
    {"video set resolution 0", "OK\r\r\n"},
    {"video show resolution", "PAL-D1\r\r\n"},
    {"video set resolution 6", "FAIL\r\r\n"},
    {"video show cameratype", "PAL-Camera\r\r\n"},
    {"video set brightness 17", "OK\r\r\n"},
    {"video show brightness", "17\r\r\n"},
    {"video set brightness 256", "FAIL\r\r\n"},
    {"video set framerate 0", "FAIL\r\r\n"},
    {"video set cbr 5", "OK\r\r\n"},
    {"video show cbr", "1048K\r\r\n"},
    {"video set freq 1", "OK\r\r\n"},
    {"video show freq", "60HZ\r\r\n"},
    {"audio set bitrate 3", "OK\r\r\n"},
    {"audio show bitrate", "40k\r\r\n"},
    {"audio set dataformat 1", "OK\r\r\n"},
    {"audio show dataformat", "U-Law\r\r\n"},
    {"audio set onoff 0", "OK\r\r\n"},
    {"audio show onoff", "OFF\r\r\n"},
    {"emd set sensitivity 99", "OK\r\r\n"},
    {"emd show sensitivity", "99\r\r\n"},
    {"net show mac", "00-0A-0B-0C-0D-0E\r\r\n"},
    {"net set mac 00-11-22-33-44-5g", "FAIL\r\r\n"},
    {"net set mac 00-11-22-33-44-55", "OK\r\r\n"},
    {"net show mac", "00-11-22-33-44-55\r\r\n"},
    {"net set ip 10.1.2.3 netmask 255.255.0.0 gateway 10.1.0.1", "OK\r\r\n"},
    {"net show fixip", "10.1.2.3\r\r\n"},
    {"net show netmask", "255.255.0.0\r\r\n"},
    {"net set dns server 1.1.1.1 8.8.8.8", "OK\r\r\n"},
    {"net show dns server 1", "8.8.8.8\r\r\n"},
    {"net set dns server 9.9.9.9", "OK\r\r\n"},
    {"net show dns server 0", "9.9.9.9\r\r\n"},
    {"net show dns server 1", "8.8.8.8\r\r\n"},
    {"net set dhcp enable enable", "OK\r\r\n"},
    {"net show dhcp enable", "1\r\r\n"},
    {"net set pppoe mtu 29", "FAIL\r\r\n"},
    {"net set pppoe mtu 1400", "OK\r\r\n"},
    {"net show pppoe mtu", "1400\r\r\n"},
    {"net set smtp server 1 mail.example.org backup", "OK\r\r\n"},
    {"net show smtp server 1", "mail.example.org backup\r\r\n"},
    {"net show smtp server 2", "FAIL\r\r\n"},
    {"net set smtp sendmail 0 1 hello the body", "OK\r\r\n"},
    {"net set smtp sendmail 1 0  ", "OK\r\r\n"},
    {"net set sntp zone 39", "FAIL\r\r\n"},
    {"net set sntp date 2031/02/03", "OK\r\r\n"},
    {"net show sntp date", "2031/02/03\r\r\n"},
    {"net set ftp port 2 2121", "OK\r\r\n"},
    {"net show ftp port 2", "2121\r\r\n"},
    {"set ftp upload 2 5 report", "OK\r\r\n"},
    {"system set name Hall camera", "OK\r\r\n"},
    {"system show name", "Hall camera\r\r\n"},
    {"system show liveviewers", "0\r\r\n"},
    {"loginfo set addhistory door opened", "OK\r\r\n"},
    {"loginfo show count", "4\r\r\n"},
    {"loginfo show info 3", "door opened\r\r\n"},
    {"loginfo set cleanhistory", "OK\r\r\n"},
    {"loginfo show count", "0\r\r\n"},
    {"gpio show direction 6", "OUTPUT\r\r\n"},
    {"gpio show direction 1", "INPUT\r\r\n"},
    {"gpio set value 1 1", "FAIL\r\r\n"},
    {"gpio set value 6 1", "OK\r\r\n"},
    {"gpio show value 6", "1\r\r\n"},
    {"gpio show value 3", "FAIL\r\r\n"},
    {"gpio set rising 2 1", "OK\r\r\n"},
    {"gpio show rising 2", "Enable\r\r\n"},
    {"utility snapshot", "OK\r\r\n"},
    {"rs485 set baud 8", "OK\r\r\n"},
    {"rs485 show baud", "115200\r\r\n"},
    {"rs485 show port", "4001\r\r\n"},
    {"no such command", "FAIL\r\r\n"},
};

TEST_F(CommandLineTest, EveryShowReportsWhatTheLastSetStored) {
  auto c = Login();
  for (const Exchange& e : kSession) {
    c->Send(std::string(e.command) + "\r\n");
    // Exactly one line is read per command, so a command that answered with two lines would shift
    // every later pair by one.
    EXPECT_EQ(c->ReadLine(), e.reply) << e.command;
  }
  // Looks at the stored value itself instead of a reply: 17 was accepted, and the refused 256
  // after it must not have replaced it.
  EXPECT_EQ(server_->setting("video.brightness"), "17");
  EXPECT_TRUE(server_->WaitForLine(Channel::command, "loginfo set cleanhistory", 1s));
}

TEST_F(CommandLineTest, SilentCommandsRebootAndWrongLogins) {
  auto c = Login();
  // Both commands go out in one write. If the first one did answer, its reply would be read below
  // in place of the 128.
  c->Send("utility snapiframe\r\nvideo show hue\r\n");
  EXPECT_EQ(c->ReadLine(), "128\r\r\n");  // snapiframe answered nothing
  c->Send("system reboot\r\n");
  EXPECT_EQ(c->ReadUntilClosed(), "");
  // An empty result above could also mean that the time-out ran out, so the close is checked on
  // its own.
  EXPECT_TRUE(c->peer_closed());

  TestClient wrong(options_.bind, server_->port(Channel::command));
  wrong.Send("admin:nimda\r\ntelnetswitch\r\n");
  // The telnetswitch sent along with the wrong password must not bring a mode line; the refusal is
  // the whole output.
  EXPECT_EQ(wrong.ReadUntilClosed(), "Login incorrect\r\n");

  TestClient console(options_.bind, server_->port(Channel::console));
  // The console channel takes a prefix and the login on one line and confirms with an OK that has
  // a single CR. The same commands then work with no telnetswitch, and their replies have the
  // double CR again.
  console.Send("ZAZOD CONSOLE admin:admin\r\n");
  EXPECT_EQ(console.ReadLine(), "OK\r\n");
  console.Send("net show mac\r\n");
  EXPECT_EQ(console.ReadLine(), "00-0A-0B-0C-0D-0E\r\r\n");
}

struct FaultCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing; each one switches on a
  // single flag in a default Faults.
  void (*set)(Faults&);
  const char* command;
  const char* expected;  // every line the client gets after the mode line
};

const FaultCase kFaultCases[] = {
    {"single_cr", [](Faults& f) { f.single_cr_replies = true; }, "video show hue", "128\r\n"},
    {"echo", [](Faults& f) { f.echo_lines = true; }, "video show hue",
     "video show hue\r\n128\r\r\n"},
    {"fail", [](Faults& f) { f.fail_answers = true; }, "audio show volume", "FAIL\r\n"},
    {"fail_set", [](Faults& f) { f.fail_answers = true; }, "video set hue 3", "FAIL\r\r\n"},
    {"busy", [](Faults& f) { f.busy_answers = true; }, "net set smtp sendmail 1 0 s c",
     "BUSY\r\r\n"},
    {"never", [](Faults& f) { f.replies_never = true; }, "video show hue", ""},
    {"no_mode_line", [](Faults& f) { f.no_mode_line = true; }, "video show hue", nullptr},
    {"overlong", [](Faults& f) { f.overlong_line = true; }, "video show hue",
     nullptr},  // checked by length below
};

// One server runs through all cases, so stored settings carry over. The refused "video set hue 3"
// must leave the hue at 128, which the later no_mode_line case reads back.
TEST_F(CommandLineTest, FaultsShapeTheReplies) {
  for (const FaultCase& fc : kFaultCases) {
    SCOPED_TRACE(fc.name);
    Faults f;
    fc.set(f);
    // Set before the client connects, so the fault already covers the login and the mode line.
    // Each case passes a complete Faults, which replaces the one before instead of adding to it.
    server_->SetFaults(f);
    TestClient c(options_.bind, server_->port(Channel::command));
    c.Send("admin:admin\r\ntelnetswitch\r\n");
    // When no mode line will come, this read has to run into its time-out, so it gets 150 ms
    // instead of two seconds.
    std::string mode = c.ReadLine(f.no_mode_line ? 150ms : 2000ms);
    // With echo on, the mode switch comes back ahead of the mode line. The login line is not
    // echoed, as telnetswitch is the first line to arrive.
    if (f.echo_lines) {
      EXPECT_EQ(mode, "telnetswitch\r\n");
      mode = c.ReadLine();
    }
    EXPECT_EQ(mode, f.no_mode_line ? "" : "SIMPLE MODE\r\n");
    c.Send(std::string(fc.command) + "\r\n");
    std::string got;
    // Joins lines until 150 ms pass without a complete one, so a surplus reply is caught as well.
    // The echo case joins two: the command and then "128".
    for (std::string line; !(line = c.ReadLine(150ms)).empty();) got += line;
    if (fc.expected) {
      EXPECT_EQ(got, fc.expected);
    } else if (f.overlong_line) {
      EXPECT_EQ(got.size(), 4099u);
    } else {
      EXPECT_EQ(got, "128\r\r\n");  // only the mode line is missing
    }
  }
  server_->SetFaults({});
  Faults f;
  // The delay is well below ReadLine's default of 2000 ms, so replies are late but are still read.
  f.reply_delay_ms = 300;
  server_->SetFaults(f);
  auto c = Login();
  auto start = std::chrono::steady_clock::now();
  c->Send("video show hue\r\n");
  EXPECT_EQ(c->ReadLine(), "128\r\r\n");
  // The clock starts before the send, so the time covers the whole delay; 290 instead of 300
  // leaves 10 ms of slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
}

}  // namespace
}  // namespace emulator
