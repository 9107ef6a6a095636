// The login exchange on the command connection, and the MAC address text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/command_conn.h"
#include "network/mac_address.h"
#include "scripted_peer.h"
#include "stravo_fixture.h"

namespace stravo_test {
namespace {

using namespace std::chrono_literals;
using stravo::MacAddress;

// One scripted exchange and its expected outcome. Each reply is a list of pieces, so a case can
// break a line at any point. The expected address is all zero where the login fails or the reply
// holds no address.
struct LoginCase {
  const char* name;
  std::vector<std::string> login_reply;
  std::vector<std::string> mac_reply;
  bool logged_in;
  MacAddress mac;
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class LoginTest : public StravoTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, RunsTheExchange) {
  const LoginCase& c = GetParam();
  ScriptedPeer peer({LoginScript::AfterLoginLine::kReply, c.login_reply, c.mac_reply});
  stravo::SVS_CommandConn conn;
  conn.SetTimeouts(FastTimeouts());
  ASSERT_TRUE(conn.Connect(peer.address().c_str()));
  EXPECT_EQ(conn.Login("admin", "secret"), c.logged_in);
  EXPECT_EQ(conn.Mac(), c.mac);
  conn.Disconnect();
  // The peer receives on its own side of the connection, so its bytes are waited for. The login
  // line is 14 + 12 + 2 = 28 bytes long, and the comparison stops there because a failed login may
  // send nothing more.
  EXPECT_TRUE(Eventually([&] { return peer.LoginBytes().size() >= 28; }));
  EXPECT_EQ(peer.LoginBytes().substr(0, 28), "ZAZOD CONSOLE admin:secret\r\n");
}

const MacAddress kServerMac = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

// The login depends on replies that end in a line break, not on a readable address: "MacReplyOK"
// logs in with a zero address, while 600 + 400 bytes without a line end fail the login although
// the first reply was fine.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginTest,
    testing::Values(
        LoginCase{"Usual", {"OK\r\n"}, {"00-0A-0B-0C-0D-0E\r\n"}, true, kServerMac},
        LoginCase{"LowerCase", {"OK\r\n"}, {"00-0a-0b-0c-0d-0e\r\n"}, true, kServerMac},
        LoginCase{"MacReplyOK", {"OK\r\n"}, {"OK\r\n"}, true, {}},
        LoginCase{"SplitAfterCR", {"OK\r", "\n"}, {"00-0A-0B-0C-0D-0E\r", "\n"}, true, kServerMac},
        // A CR LF inside a piece followed by more bytes does not end the reply.
        LoginCase{
            "LineBreakInside", {"OK\r\nmore", "\r\n"}, {"00-0A-0B-0C-0D-0E\r\n"}, true, kServerMac},
        LoginCase{"NoLineEndIn1000Bytes", {std::string(1000, 'x')}, {}, false, {}},
        LoginCase{"LongMacReplyWithoutLineEnd",
                  {"OK\r\n"},
                  {std::string(600, 'A'), std::string(400, 'B')},
                  false,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StravoTest, LoginSendsTheExactLinesAndTracesTheMac) {
  ScriptedPeer peer({LoginScript::AfterLoginLine::kReply, {"OK\r\n"}, {"00-0a-0b-0c-0d-0e\r\n"}});
  stravo::SVS_CommandConn conn;
  ASSERT_TRUE(conn.Connect(peer.address().c_str()));
  // Starts after the connect, so the exact comparison below sees the trace of Login alone. The
  // trace shows the address as received, in lower case, and then as formatted, in upper case.
  TraceCapture trace;
  ASSERT_TRUE(conn.Login("user", "pass"));
  EXPECT_EQ(trace.Text(),
            "Retrieved MAC string: <<00-0a-0b-0c-0d-0e>>, Parsed MAC: 00-0A-0B-0C-0D-0E\n");
  conn.Disconnect();
  EXPECT_TRUE(Eventually([&] { return peer.LoginBytes().size() >= 36; }));
  EXPECT_EQ(peer.LoginBytes(), "ZAZOD CONSOLE user:pass\r\nnet show mac\r\n");
}

TEST_F(StravoTest, LoginFailsAndClosesWhenTheServerStaysSilent) {
  ScriptedPeer peer({LoginScript::AfterLoginLine::kSilent});
  stravo::SVS_CommandConn conn;
  conn.SetTimeouts(FastTimeouts());
  ASSERT_TRUE(conn.Connect(peer.address().c_str()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(conn.Login("admin", "secret"));
  // The lower bound shows that Login waited for a reply and didn't fail straight away.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // A login that times out closes the connection, whereas refused credentials, tested below, leave
  // it open.
  EXPECT_FALSE(conn.IsConnected());
}

TEST_F(StravoTest, LoginRefusesLineBreaksAndOverlongCredentialsWithoutSending) {
  ScriptedPeer peer;
  stravo::SVS_CommandConn conn;
  ASSERT_TRUE(conn.Connect(peer.address().c_str()));
  EXPECT_FALSE(conn.Login("admin\r\nreboot", "x"));
  EXPECT_FALSE(conn.Login("admin", "x\n"));
  // 300 + 183 = 483 characters, one more than the line can take.
  EXPECT_FALSE(conn.Login(std::string(300, 'u').c_str(), std::string(183, 'p').c_str()));
  EXPECT_TRUE(conn.IsConnected());
  // 482 characters together still fit the line.
  EXPECT_TRUE(conn.Login(std::string(300, 'u').c_str(), std::string(182, 'p').c_str()));
  conn.Disconnect();
  EXPECT_TRUE(Eventually([&] { return peer.LoginBytes().size() > 482; }));
  // The refused attempts would have put "ZAZOD CONSOLE a" or a longer run of "u" on the wire
  // first. Starting with the accepted user's "u" rules out the two "admin" attempts.
  EXPECT_EQ(peer.LoginBytes().substr(0, 15), "ZAZOD CONSOLE u");
}

// The connection was never opened, so the very first send fails and Login returns without waiting
// for a reply.
TEST_F(StravoTest, LoginOnAClosedConnectionTracesTheFailedSend) {
  stravo::SVS_CommandConn conn;
  TraceCapture trace;
  EXPECT_FALSE(conn.Login("admin", "secret"));
  EXPECT_EQ(trace.Text(), "SVS_CommandConn::Login(): Send cli over http string failed!\n");
}

struct MacCase {
  const char* text;
  MacAddress mac;
};

TEST(MacAddressTest, ParsesAndFormats) {
  // Parsing stops at the first group that isn't hexadecimal: "00-0A-zz-0C-0D-0E" keeps 00 and 0A
  // and leaves the rest zero, valid groups included. Single digits and lower case are accepted.
  const MacCase cases[] = {
      {"00-0A-0B-0C-0D-0E", {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
      {"ff-fe-fd-fc-fb-fa", {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}},
      {"1-2-3-4-5-6", {1, 2, 3, 4, 5, 6}},
      {"00-0A-zz-0C-0D-0E", {0x00, 0x0A, 0, 0, 0, 0}},
      {"OK\r\n", {}},
      {"", {}},
  };
  for (const MacCase& c : cases) EXPECT_EQ(stravo::ParseMAC(c.text), c.mac) << c.text;

  // Six pairs of digits, five dashes and the terminating zero: 12 + 5 + 1 = 18.
  char text[18];
  stravo::FormatMAC({0x00, 0x0a, 0xbc, 0xde, 0xf1, 0x23}, text, sizeof(text));
  EXPECT_STREQ(text, "00-0A-BC-DE-F1-23");
}

}  // namespace
}  // namespace stravo_test
