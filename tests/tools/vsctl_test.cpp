// vsctl run in-process against a simulated server of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include "child_program.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "vistrel.h"
#include "vsctl/vsctl_commands.h"

#pragma weak DllGetClassObject

namespace {

// Calls the command's Run function in this process with an argument list and two string streams,
// then checks its status, the text on each stream and, in places, the simulated server's own
// record. SetUp gives each test a new server; options_ holds the address, password and faults that
// the server and the commands share. A test that needs a misbehaving server stops the first one,
// changes options_ and builds another. Tests about signals, printed progress or the library's
// trace start the built program instead, with the password in its environment.
struct Result {
  int status;
  std::string out;
  std::string err;
};

class VsctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The weak declaration lets the binary link without a class factory; the symbol's address is
    // then null. The skip returns from SetUp with server_ still empty, and gtest then leaves out
    // the test body.
    if (&DllGetClassObject == nullptr)
      GTEST_SKIP() << "libvistrel has no class factory in this build";
    options_.bind = kit::test::unique_loopback_address();
    options_.resolution = 6;
    // options_ must be filled in by now, since the server is built from it. Tests that change a
    // fault later build a new server for the same reason.
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
  }

  // Puts the program's name and the right password before `words`, so callers begin with the
  // address. A test of a wrong password has to build its own list.
  Result Run(std::vector<std::string> words) {
    std::vector<std::string> args{"vsctl", "--password", options_.password};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so the loop takes references and `args` must
    // not grow afterwards. No null pointer follows the last entry, as one would in main's argv;
    // the count alone marks the end.
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    const int status = kit::tools::vsctl::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
  }

  emulator::Options options_;
  std::unique_ptr<emulator::Server> server_;
};

TEST_F(VsctlTest, SetThenGetGoesToTheServer) {
  Result set = Run({options_.bind, "set", "Base.Brightness", "77"});
  ASSERT_EQ(set.status, 0) << set.err;
  // Looks at the server's own store under the server's own name for the setting, so a value that
  // never left the client would fail here.
  EXPECT_EQ(server_->setting("video.brightness"), "77");
  Result get = Run({options_.bind, "get", "base.brightness"});  // names in any case
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "77\n");

  // Enumerations by constant name; the reply names the constant.
  ASSERT_EQ(Run({options_.bind, "set", "Base.CBR", "zelCBR512K"}).status, 0);
  // The plain form gives the number with the constant in parentheses; with --json the constant
  // stands alone, in quotes.
  EXPECT_EQ(Run({options_.bind, "get", "Base.CBR"}).out, "4 (zelCBR512K)\n");
  // An indexed setting takes its index first.
  ASSERT_EQ(
      Run({options_.bind, "set", "SMTP.MailServer", "zelMailServer1", "mail.example.org"}).status,
      0);
  // Reads by number what was set by constant, so index 1 and zelMailServer1 must mean the same
  // slot.
  EXPECT_EQ(Run({options_.bind, "get", "SMTP.MailServer", "1"}).out, "mail.example.org\n");
}

// Status 2 goes with words that are wrong in themselves: a malformed value, a wrong argument
// count, an unknown command. Status 1 goes with a name that does not exist, a read-only member, or
// a value in the right form that is out of range, such as a FrameRate of 99 where 1..30 is valid.
TEST_F(VsctlTest, FailuresAreMessagesOnStandardErrorWithTheirStatus) {
  struct Case {
    std::vector<std::string> words;
    int status;
    // Only a part of the message, searched for anywhere in the error text.
    std::string message;
  } cases[] = {
      {{"set", "Base.Nope", "1"}, 1, "Base.Nope: no such member"},
      {{"get", "Base.Brightnes"}, 1, "no such member; did you mean Base.Brightness?"},
      {{"get", "Bsae.Brightness"}, 1, "Bsae: no such object; did you mean Base?"},
      {{"set", "Base.CameraType", "1"}, 1, "read-only"},
      {{"set", "Base.Brightness", "bright"}, 2, "not a 16-bit number"},
      {{"set", "Base.CBR", "zelCBRNope"}, 2, "not a value of ZelVSCBR"},
      {{"get", "Base.Brightness", "3"}, 2, "takes 0 argument"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"set", "Base.FrameRate", "99"},
       1,
       "Base.FrameRate: error 1026: Invalid parameter! (valid range 1..30)"},
      {{"set", "Base.Brightness", "999"},
       1,
       "Base.Brightness: error "},  // the control's Error event
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{options_.bind};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Result r = Run(words);
    EXPECT_EQ(r.status, c.status) << c.words[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failure must leave standard output empty, so a script that captures it cannot take a
    // message for a value.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Neither "bright" nor 999 was stored: the brightness is still the 128 a new server starts with.
  EXPECT_EQ(server_->setting("video.brightness"), "128");
}

TEST_F(VsctlTest, UsageErrorsAreFoundBeforeConnecting) {
  // Nothing serves at this address: a check that connected first would
  // fail with 1 ("cannot connect"), not with the usage status.
  const std::string nobody = kit::test::unique_loopback_address();
  // "0G" has two digits but G is not hexadecimal; "01A" is hexadecimal but leaves half a byte. A
  // ptz command becomes the path of an HTTP request, where a space would end the path and a line
  // break would begin a second request.
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"rs485", "0G"}, "hexadecimal"},
      {{"rs485", "01A"}, "two digits each"},
      {{"ptz", "left now"}, "without spaces or line breaks"},
      {{"ptz", "left\r\nGET /x"}, "without spaces or line breaks"},
      {{"motion", "get"}, "motion get N"},
      {{"motion", "get", "x"}, "not a 16-bit number"},
      {{"events", "--mode", "udp"}, "--mode is http or tcp"},
      {{"set", "Base.Brightness", "bright"}, "not a 16-bit number"},
      {{"dumb"}, "did you mean dump?"},
      {{"--password-file", "/nonexistent/pw", "info"},
       "--password-file: cannot read /nonexistent/pw"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{nobody};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Result r = Run(words);
    EXPECT_EQ(r.status, 2) << c.words[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'vsctl --help'"), std::string::npos) << r.err;
  }
}

TEST_F(VsctlTest, JsonForInfoGetAndEvents) {
  Result info = Run({options_.bind, "info", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  // Matched as one piece, so the order and spacing of the three fields are checked too.
  EXPECT_NE(info.out.find("\"width\": 176, \"height\": 144, \"audio_law\": \"A-law\""),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("\"mac\": \""), std::string::npos) << info.out;
  EXPECT_EQ(Run({options_.bind, "get", "Base.AudioEnabled", "--json"}).out, "true\n");
  // An enumeration as its constant's name, as vsgate's API gives it.
  EXPECT_EQ(Run({options_.bind, "get", "Base.CBR", "--json"}).out, "\"zelCBRDisable\"\n");

  // Run blocks this thread until the event comes, so another one has to send it, and only once the
  // listener is connected. If no connection comes, nothing is sent and Run ends by its own
  // --seconds.
  std::thread sender([this] {
    if (server_->WaitForEventConnections(1, std::chrono::seconds(5)))
      server_->SendEvent("MOTION \"7\"\r\n");
  });
  Result events = Run({options_.bind, "events", "--count", "1", "--seconds", "5", "--json"});
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  sender.join();
  ASSERT_EQ(events.status, 0) << events.err;
  // rfind from position 0 can match only at the start, so this tests the prefix; "20" begins the
  // year.
  EXPECT_EQ(events.out.rfind("{\"time\": \"20", 0), 0u) << events.out;
  // The time ends in Z for UTC, the quotes inside the line are escaped, and its CR LF is gone.
  EXPECT_NE(events.out.find("Z\", \"line\": \"MOTION \\\"7\\\"\"}\n"), std::string::npos)
      << events.out;
}

TEST_F(VsctlTest, WrongPasswordIsRefusedWithoutEchoingIt) {
  std::vector<std::string> args{"vsctl",       "--password", "s3cret-wrong",
                                options_.bind, "get",        "Base.Brightness"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  EXPECT_EQ(kit::tools::vsctl::Run(static_cast<int>(argv.size()), argv.data(), out, err), 1);
  EXPECT_NE(err.str().find("login refused by " + options_.bind +
                           ": check --user/--password or VS_PASSWORD"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(err.str().find("s3cret-wrong"), std::string::npos);
}

TEST_F(VsctlTest, DumpReadsEveryObjectAndHidesPasswords) {
  // Written straight into the server, so the dump can show it only by reading it from there.
  server_->set_setting("smtp.server.1", "relay.example.org");
  Result table = Run({options_.bind, "dump"});
  ASSERT_EQ(table.status, 0) << table.err;
  // One name of each form: plain members, an index by number, an index by constant, and a member
  // that belongs to no object.
  for (const char* line : {"Base.Brightness", "Net.MacAddress", "GPIO.Direction[3]",
                           "SMTP.MailServer[zelMailServer0]", "PPPOE.MTU", "TimeOut"})
    EXPECT_NE(table.out.find(line), std::string::npos) << line;
  EXPECT_NE(table.out.find("relay.example.org"), std::string::npos);
  EXPECT_NE(table.out.find("PPPOE.Password"), std::string::npos);
  // The password's name stays in the table while its value is masked.
  EXPECT_NE(table.out.find("****"), std::string::npos);

  Result json = Run({options_.bind, "dump", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_NE(json.out.find("\"Base\": {"), std::string::npos);
  EXPECT_NE(json.out.find("\"Brightness\": 128"), std::string::npos);
  EXPECT_NE(json.out.find("\"AudioEnabled\": true"), std::string::npos);
  // The opening quote shows that the value is a name and not a number; which constant it is does
  // not matter here.
  EXPECT_NE(json.out.find("\"CBR\": \"zelCBR"), std::string::npos) << json.out;
  // An indexed member becomes a nested object whose keys are the index constants.
  EXPECT_NE(json.out.find("\"MailServer\": {\"zelMailServer0\": "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"relay.example.org\""), std::string::npos);
}

TEST_F(VsctlTest, ChannelCommandsReachTheServerAndPrintItsAnswers) {
  // RS485: the simulated device inverts every byte.
  Result rs = Run({options_.bind, "rs485", "01A2FF"});
  ASSERT_EQ(rs.status, 0) << rs.err;
  // 01, A2 and FF inverted are FE, 5D and 00, printed in lower case without spaces.
  EXPECT_EQ(rs.out, "fe5d00\n");

  // PTZ: one HTTP request whose path is the command.
  ASSERT_EQ(Run({options_.bind, "ptz", "zoomin"}).status, 0);
  EXPECT_TRUE(server_->WaitForLine(emulator::Channel::ptz, "zoomin", std::chrono::seconds(3)));

  // Motion regions: what is set reads back.
  ASSERT_EQ(Run({options_.bind, "motion", "set", "3", "10", "20", "30", "40"}).status, 0);
  Result region = Run({options_.bind, "motion", "get", "3"});
  ASSERT_EQ(region.status, 0) << region.err;
  EXPECT_EQ(region.out, "10 20 30 40\n");
  // Leaving out the region number is a usage error with a live server too.
  EXPECT_EQ(Run({options_.bind, "motion", "get"}).status, 2);
}

TEST_F(VsctlTest, EventsPrintsEachLineAndStopsAtTheCount) {
  std::thread sender([this] {
    if (server_->WaitForEventConnections(1, std::chrono::seconds(5)))
      server_->SendEvent("MOTION 7\r\n");
  });
  Result events = Run({options_.bind, "events", "--count", "1", "--seconds", "5"});
  sender.join();
  ASSERT_EQ(events.status, 0) << events.err;
  EXPECT_EQ(events.out, "MOTION 7\n");
  // Nothing comes: the time limit ends the wait with a failure.
  Result none = Run({options_.bind, "events", "--count", "1", "--seconds", "1"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no event"), std::string::npos);
}

// A device that takes the connection and never answers the login.
TEST_F(VsctlTest, SilentDeviceIsReportedAsNoAnswer) {
  // make_unique builds the new server while the old one still exists, and both use the same
  // address, so the old one is stopped first.
  server_->Stop();
  options_.faults.login_never_answered = true;
  server_ = std::make_unique<emulator::Server>(options_);
  server_->Start();
  Result r = Run({options_.bind, "get", "Base.Brightness"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no answer from " + options_.bind + " within 15 s"), std::string::npos)
      << r.err;
  // As a program, where the library's trace tells how far the connect got:
  // the wait was for the login's answer, not for a stream description.
  tools_test::ChildProgram vsctl({VSCTL_PATH, options_.bind, "info"},
                                 {"VS_PASSWORD=" + options_.password});
  // 25 s covers the program's own 15 s wait and leaves 10 s for a slow start.
  EXPECT_TRUE(vsctl.WaitForOutput("no answer from " + options_.bind + " within 15 s",
                                  std::chrono::seconds(25)))
      << vsctl.output();
  EXPECT_EQ(vsctl.Wait(std::chrono::seconds(5)), 1);
  EXPECT_EQ(vsctl.output().find("stream description"), std::string::npos) << vsctl.output();
}

// Login works, the stream description never comes: after 2 s the user hears
// what is being waited for. The program is stopped then, long before 180 s.
TEST_F(VsctlTest, MissingStreamDescriptionIsAnnouncedAfterTwoSeconds) {
  server_->Stop();
  options_.faults.no_stream_description = true;
  server_ = std::make_unique<emulator::Server>(options_);
  server_->Start();
  for (const char* command : {"info", "dump"}) {
    tools_test::ChildProgram vsctl({VSCTL_PATH, options_.bind, command},
                                   {"VS_PASSWORD=" + options_.password});
    EXPECT_TRUE(vsctl.WaitForOutput("vsctl: waiting for the stream description (up to 180 s)\n",
                                    std::chrono::seconds(10)))
        << command << ": " << vsctl.output();
    // SIGKILL cannot be caught, so the program ends at once whatever it is waiting for. The
    // status, 128 + 9 = 137, is not checked.
    vsctl.Signal(SIGKILL);
    vsctl.Wait(std::chrono::seconds(5));
  }
}

// Listening until interrupted: Ctrl-C and SIGTERM end it, also while the
// control streams (its sound output must not take the signals).
TEST_F(VsctlTest, EventsUntilInterruptedEndsOnSigintAndSigterm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    // With --seconds 0 and no --count, only the signal is left to end the run.
    tools_test::ChildProgram vsctl({VSCTL_PATH, options_.bind, "events", "--seconds", "0"},
                                   {"VS_PASSWORD=" + options_.password});
    // The signal must find the program listening, not still starting up.
    ASSERT_TRUE(server_->WaitForEventConnections(1, std::chrono::seconds(10))) << vsctl.output();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(1500));  // audio payloads have come by now
    vsctl.Signal(signal);
    // 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(vsctl.Wait(std::chrono::seconds(5)), 128 + signal) << vsctl.output();
    server_->Stop();  // a fresh server for the next run: no event connection left
    server_->Start();
  }
}

// A plain TEST without the fixture: it needs no server and runs even where the others are skipped.
TEST(VsctlHelp, ListsEveryCommandAndOption) {
  const std::string help = kit::tools::vsctl::Help();
  for (const char* word : {"get", "set", "dump", "events", "rs485", "ptz", "motion get",
                           "motion set", "--json", "--user", "--password", "--mode", "--count",
                           "--seconds", "VS_PASSWORD", "typelib-dump", "--version", "-h"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  for (const char* flag : {"-h", "--help", "--version"}) {
    const tools_test::ProgramRun r = tools_test::RunProgram({VSCTL_PATH, flag});
    EXPECT_EQ(r.status, 0) << flag << r.out;
    // The flag is wrapped in a string because comparing two char pointers would compare addresses.
    // Only the major version is fixed, so a new minor version still passes.
    EXPECT_NE(r.out.find(std::string(flag) == "--version" ? "vsctl 1." : "Usage: vsctl"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
