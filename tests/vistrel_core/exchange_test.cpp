// The command-line exchange against a scripted port-23 peer: set-up and mode
// switch, each reply kind's success and failure paths, the codes that reach
// the host, and what the peer receives.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "com/com_ptr.h"
#include "command_line_peer.h"
#include "config/command_line_client.h"
#include "fake_control.h"
#include "loopback.h"
#include "recording_sink.h"

namespace vistrel {
namespace {

using config::CommandRow;
using config::FailureLine;
using config::ReplyKind;
using config::ReplyRow;
using kit::platform::ComPtr;
using kit::test::CommandLinePeer;
using kit::test::PeerScript;

// Representative rows of each reply kind.
constexpr ReplyRow kBitRateReplies[] = {
    {"16k\r\r\n", 0}, {"24k\r\r\n", 1}, {"32k\r\r\n", 2}, {"40k\r\r\n", 3}};
// Each row maps a complete line, ending included, to a number. The FAIL row also carries two
// codes, which are raised in the order listed: 4610, then 4611.
constexpr ReplyRow kResolutionReplies[] = {
    {"PAL-CIF\r\r\n", 1},
    {"PAL-D1\r\r\n", 0},
    {"VGA\r\r\n", 4},
    {"FAIL\r\r\n", 0, {kErrorConfigServer, kErrorServerRespondFail}}};
// Here FAIL with two CRs is an ordinary value, 2. It does not clash with the failure line of
// kSnapshot, which is FAIL with a single CR.
constexpr ReplyRow kSnapshotReplies[] = {{"OK\r\r\n", 0}, {"BUSY\r\r\n", 1}, {"FAIL\r\r\n", 2}};

const CommandRow kSetBrightness{.format = "video set brightness %d",
                                .kind = ReplyKind::Acknowledged};
// The row's own code takes the place of the general 4611, so a FAIL reply raises only 4616.
const CommandRow kSetDnsEnable{.format = "net set dns enable 1",
                               .kind = ReplyKind::Acknowledged,
                               .failure_code = kErrorDnsEnable};
// With this flag a command that gets no answer within the time-out returns true and raises no
// event.
const CommandRow kReboot{
    .format = "system reboot", .kind = ReplyKind::Acknowledged, .timeout_is_success = true};
// The fixed wait replaces the client's time-out for this row; the fixture shortens it so that no
// test can wait 30 seconds. BUSY ends the exchange at once with false and no event, while rows
// without the flag skip that line and go on waiting.
const CommandRow kSendMail{.format = "net set smtp sendmail %d %d %s %s",
                           .kind = ReplyKind::Acknowledged,
                           .fixed_wait_ms = 30000,
                           .busy_ends_silently = true};
// Values end in two CRs but the failure line in one. A FAIL with two CRs therefore matches neither
// and is skipped like any other line.
const CommandRow kShowBitRate{.format = "audio show bitrate",
                              .kind = ReplyKind::Enumerated,
                              .replies = kBitRateReplies,
                              .failure_line = FailureLine::CrLf};
const CommandRow kShowResolution{.format = "video show resolution",
                                 .kind = ReplyKind::Enumerated,
                                 .replies = kResolutionReplies};
const CommandRow kSnapshot{.format = "utility snapshot",
                           .kind = ReplyKind::Enumerated,
                           .replies = kSnapshotReplies,
                           .failure_line = FailureLine::CrLf};
// Without a failure line any text is a value, so even the reply FAIL is returned as the string
// "FAIL".
const CommandRow kShowIp{.format = "net show ip", .kind = ReplyKind::Text};
const CommandRow kShowName{
    .format = "system show name", .kind = ReplyKind::Text, .failure_line = FailureLine::CrCrLf};
const CommandRow kShowDns{
    .format = "net show dns server %d", .kind = ReplyKind::Text, .text_trim = 2};
// A number outside 1 to 30 returns false and raises 4611; the 0 in the cases below falls just
// under the lower limit.
const CommandRow kShowFrameRate{.format = "video show framerate",
                                .kind = ReplyKind::Number,
                                .range = config::reported_range(1, 30)};
// Has no failure line and a range that includes 0. The text FAIL holds no digits and reads as 0,
// so it passes as a valid value.
const CommandRow kShowCompression{.format = "video show compression",
                                  .kind = ReplyKind::Number,
                                  .range = config::reported_range(0, 255)};
// A number outside a silent range also returns false but raises no event. The failure line is
// still reported, with 4611.
const CommandRow kShowSensitivity{.format = "emd show sensitivity",
                                  .kind = ReplyKind::Number,
                                  .failure_line = FailureLine::CrCrLf,
                                  .range = config::silent_range(0, 255)};
// Has no range, so any number that is left after the cut to 16 bits is accepted, negative ones
// included.
const CommandRow kShowCount{
    .format = "loginfo show count", .kind = ReplyKind::Number, .failure_line = FailureLine::CrCrLf};
const CommandRow kShowPort{.format = "rs485 show port",
                           .kind = ReplyKind::Number,
                           .failure_line = FailureLine::CrCrLf,
                           .range = config::reported_range(1, 32767),
                           .credentials = config::Credentials::Rs485};
// Success here means silence: the client has to wait out the time-out to return true, and an
// answer, even OK, gives false and 4611.
const CommandRow kSnapIFrame{.format = "utility snapiframe", .kind = ReplyKind::Silent};

// Short, because each case that ends in silence waits this long, yet with room for the reply that
// one test sends after half of it.
constexpr short kTestTimeoutMs = 400;

// Connects a client to a scripted peer that records the lines it receives. Errors go from the
// client through the control to the sink, so a test can compare both sides of an exchange: what
// was sent, and what was returned and reported.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.SetOwner(&control);
    client.SetTimeout(kTestTimeoutMs);
    ExchangeTimings timings;
    // Replaces the fixed wait of rows such as kSendMail, which would otherwise ignore the time-out
    // set above.
    timings.fixed_wait_override_ms = kTestTimeoutMs;
    client.SetTimingsForTesting(timings);
    sink = ComPtr<test::RecordingSink>::Attach(new test::RecordingSink);
    DWORD cookie;
    ASSERT_EQ(control.Events().Advise(sink.Get(), &cookie), S_OK);
  }

  // Starts a peer on a fresh loopback address and points the client at it.
  CommandLinePeer& Serve(std::vector<PeerScript> scripts) {
    const std::string address = kit::test::unique_loopback_address();
    // Scripts are used in order, one for each connection, and a single script serves all
    // connections of a test. A fresh address for each peer lets the port stay fixed without
    // clashing with an earlier listener.
    peer.emplace(address, CommandLineClient::kCommandPort, std::move(scripts));
    // EXPECT is needed because ASSERT returns without a value and this function must return a
    // reference.
    EXPECT_TRUE(peer->Listening()) << address;
    client.SetCredentials(address.c_str(), "admin", "secret");
    return *peer;
  }

  test::FakeControl control;
  CommandLineClient client;
  ComPtr<test::RecordingSink> sink;
  std::optional<CommandLinePeer> peer;
};

// One row of the reply table: the command sent, the raw bytes sent back, and what the caller and
// the host should see. The number and text are compared only when the result is true, and only for
// the kinds that produce them.
struct KindCase {
  const char* name;
  const CommandRow* row;
  const char* command;
  std::string reply;
  bool result;
  std::vector<short> codes;
  std::int16_t number = 0;
  std::string text = "";
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// Line endings are part of the match, so a pair of cases often differs by one CR. Numbers are read
// by skipping blanks, taking a sign and stopping at the first other character: "  -12abc" gives
// -12. Only the low 16 bits are kept, so 65537, which is 65536 + 1, gives 1. A text of 200
// characters is cut to 128.
const KindCase kKindCases[] = {
    {"ack ok after echo",
     &kSetBrightness,
     "video set brightness 10",
     "video set brightness 10\r\nOK\r\r\n",
     true,
     {}},
    {"ack fail", &kSetBrightness, "video set brightness 10", "FAIL\r\r\n", false, {4611}},
    {"ack fail with own code", &kSetDnsEnable, "net set dns enable 1", "FAIL\r\r\n", false, {4616}},
    {"ack ok with single CR is no answer",
     &kSetBrightness,
     "video set brightness 1",
     "OK\r\n",
     false,
     {4609}},
    {"ack time-out counts as success", &kReboot, "system reboot", "", true, {}},
    {"ack busy ends silently",
     &kSendMail,
     "net set smtp sendmail 0 0 a b",
     "BUSY\r\r\n",
     false,
     {}},
    {"ack busy is skipped elsewhere",
     &kSetBrightness,
     "video set brightness 2",
     "BUSY\r\r\n",
     false,
     {4609}},
    {"enum row", &kShowBitRate, "audio show bitrate", "32k\r\r\n", true, {}, 2},
    {"enum skips other lines",
     &kShowBitRate,
     "audio show bitrate",
     "audio show bitrate\r\nFAIL\r\r\n40k\r\r\n",
     true,
     {},
     3},
    {"enum failure line", &kShowBitRate, "audio show bitrate", "FAIL\r\n", false, {4611}},
    {"enum double-CR FAIL is not its failure line",
     &kShowBitRate,
     "audio show bitrate",
     "FAIL\r\r\n",
     false,
     {4609}},
    {"enum failure row",
     &kShowResolution,
     "video show resolution",
     "FAIL\r\r\n",
     false,
     {4610, 4611}},
    {"enum value without a constant",
     &kShowResolution,
     "video show resolution",
     "VGA\r\r\n",
     true,
     {},
     4},
    {"enum row that looks like a failure",
     &kSnapshot,
     "utility snapshot",
     "FAIL\r\r\n",
     true,
     {},
     2},
    {"text", &kShowIp, "net show ip", "192.168.1.20\r\r\n", true, {}, 0, "192.168.1.20"},
    {"text without failure line keeps FAIL",
     &kShowIp,
     "net show ip",
     "FAIL\r\r\n",
     true,
     {},
     0,
     "FAIL"},
    {"text failure line", &kShowName, "system show name", "FAIL\r\r\n", false, {4611}},
    {"text empty line", &kShowIp, "net show ip", "\r\n", true, {}, 0, ""},
    {"text keeps a CR when two are cut",
     &kShowDns,
     "net show dns server 1",
     "10.0.0.1\r\r\n",
     true,
     {},
     0,
     "10.0.0.1\r"},
    {"text cut to 128",
     &kShowIp,
     "net show ip",
     std::string(200, 'a') + "\r\r\n",
     true,
     {},
     0,
     std::string(128, 'a')},
    {"number", &kShowFrameRate, "video show framerate", "25\r\r\n", true, {}, 25},
    {"number out of range reported",
     &kShowFrameRate,
     "video show framerate",
     "0\r\r\n",
     false,
     {4611}},
    {"number from FAIL without failure line",
     &kShowCompression,
     "video show compression",
     "FAIL\r\r\n",
     true,
     {},
     0},
    {"number out of range silent",
     &kShowSensitivity,
     "emd show sensitivity",
     "300\r\r\n",
     false,
     {}},
    {"number failure line", &kShowSensitivity, "emd show sensitivity", "FAIL\r\r\n", false, {4611}},
    {"number blanks and sign", &kShowCount, "loginfo show count", "  -12abc\r\r\n", true, {}, -12},
    {"number keeps the low 16 bits", &kShowCount, "loginfo show count", "65537\r\r\n", true, {}, 1},
    {"silent answered", &kSnapIFrame, "utility snapiframe", "OK\r\r\n", false, {4611}},
    {"silent quiet", &kSnapIFrame, "utility snapiframe", "", true, {}},
};

class ReplyKindTest : public ExchangeTest, public ::testing::WithParamInterface<KindCase> {};

// Runs one table case on its own connection. Besides the result it checks that the peer received
// exactly three lines: login, mode switch and command. This holds for the failing cases too, since
// they all fail after the command was sent.
TEST_P(ReplyKindTest, ResultCodesValueAndCommandLine) {
  const KindCase& c = GetParam();
  PeerScript script;
  script.after_command = c.reply;
  Serve({script});
  ReplyValue value;
  // No case expects -999, so a successful query that forgets to store its number is caught.
  value.number = -999;
  EXPECT_EQ(client.RunCommand(*c.row, c.command, &value), c.result);
  EXPECT_EQ(sink->ErrorCodes(), c.codes);
  if (c.result && c.row->kind == ReplyKind::Text) {
    EXPECT_EQ(value.text, c.text);
  }
  // An acknowledged or silent row yields no value, and after a failure the out-value is not
  // examined here.
  if (c.result && (c.row->kind == ReplyKind::Number || c.row->kind == ReplyKind::Enumerated)) {
    EXPECT_EQ(value.number, c.number);
  }
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].size(), 3u);
  EXPECT_EQ(connections[0][2], std::string(c.command) + "\r\n");
}

// Test names may hold only letters, digits and underscores, so each other character becomes an
// underscore. Two case names that differ only in such characters would collide. The cast keeps
// isalnum from getting a negative char, which is undefined.
std::string CaseName(const ::testing::TestParamInfo<KindCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Exchange, ReplyKindTest, ::testing::ValuesIn(kKindCases), CaseName);

// The greeting ends in a prompt without a line end, and an echo and a prompt come before the mode
// line. The client must pass over all of this and still send its three lines in order, each ended
// by CR LF.
TEST_F(ExchangeTest, PeerReceivesLoginSwitchAndCommand) {
  PeerScript script;
  script.on_connect = "Welcome to the video server\r\nlogin: ";
  script.after_switch = "telnetswitch\r\n> \r\nSIMPLE MODE\r\n";
  script.after_command = "OK\r\r\n";
  Serve({script});
  EXPECT_TRUE(client.RunCommand(kSetBrightness, "video set brightness 128", nullptr));
  EXPECT_TRUE(sink->Events().empty());
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::vector<std::string> expected = {"admin:secret\r\n", "telnetswitch\r\n",
                                             "video set brightness 128\r\n"};
  EXPECT_EQ(connections[0], expected);
}

TEST_F(ExchangeTest, Rs485RowsLogInWithTheirOwnCredentials) {
  PeerScript script;
  script.after_command = "4001\r\r\n";
  const std::string address = kit::test::unique_loopback_address();
  peer.emplace(address, CommandLineClient::kCommandPort, std::vector<PeerScript>{script});
  // The ordinary credentials name another address and a wrong login, so the query can succeed only
  // if both address and login come from the RS485 set.
  client.SetCredentials("127.0.0.1", "wrong", "wrong");
  client.SetRs485Credentials(address.c_str(), "bridge", "pw");
  ReplyValue value;
  EXPECT_TRUE(client.RunCommand(kShowPort, "rs485 show port", &value));
  EXPECT_EQ(value.number, 4001);
  EXPECT_EQ(peer->Connections().at(0).at(0), "bridge:pw\r\n");
}

TEST_F(ExchangeTest, LateAnswerInsideTheTimeOut) {
  PeerScript script;
  script.after_command = "OK\r\r\n";
  // Half of 400 ms, so the answer comes 200 ms after the command: late, but with as much time
  // again to spare.
  script.command_delay_ms = kTestTimeoutMs / 2;
  Serve({script});
  EXPECT_TRUE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_TRUE(sink->ErrorCodes().empty());
}

// A line of 3000 characters is not cut to 128 as the 200-character reply is. It exceeds what the
// client accepts as one line, so it counts as no answer, and the query fails with 4609 instead of
// returning part of the text.
TEST_F(ExchangeTest, ReplyOverTheLineLimitEndsInTimeOut) {
  PeerScript script;
  script.after_command = std::string(3000, 'x') + "\r\r\n";
  Serve({script});
  ReplyValue value;
  EXPECT_FALSE(client.RunCommand(kShowIp, "net show ip", &value));
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4609});
}

TEST_F(ExchangeTest, MissingModeLineTimesOutBeforeTheCommand) {
  PeerScript script;
  // The accepted mode line ends in CR LF. The additional CR makes this a different line, so the
  // client keeps waiting for the right one.
  script.after_switch = "SIMPLE MODE\r\r\n";  // not the mode line
  Serve({script});
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4609});
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), 1u);
  // The two recorded lines are the login and the switch, which proves that the client gave up at
  // the mode step.
  EXPECT_EQ(connections[0].size(), 2u) << "the command is never sent";
}

TEST_F(ExchangeTest, ZeroTimeOutOnlyTakesALineAlreadyThere) {
  PeerScript script;
  script.after_command = "OK\r\r\n";
  // Late enough never to be there yet, however slow the client is to look.
  script.command_delay_ms = 500;
  Serve({script});
  // Set after Serve and just for this test. The answer comes 500 ms after the command, so a client
  // that does not wait must report 4609. The one-second bound below only guards against a long
  // wait.
  client.SetTimeout(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4609});
}

// Names, an address with a part above 255 and an empty string must each fail quickly with a single
// 4608. The 500 ms limit would catch a client that spends its time on a slow lookup.
TEST_F(ExchangeTest, ConnectFailuresReport4608AtOnce) {
  struct Case {
    const char* address;
  } cases[] = {{"localhost"}, {"video-server.example"}, {"300.1.2.3"}, {""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    sink->Clear();
    client.SetCredentials(c.address, "admin", "secret");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4608});
  }
  // Nobody listening: refused within the connect wait.
  sink->Clear();
  // This address is well formed but has no listener, so the failure comes from the connection
  // attempt itself and not from the form of the address.
  client.SetCredentials(kit::test::unique_loopback_address().c_str(), "admin", "secret");
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4608});
}

// The length check comes after login and mode switch: all three calls open a connection, but the
// rejected ones send no command. They report 4608, the connect code, and not a time-out.
TEST_F(ExchangeTest, EmptyOrOverlongCommandIsNotSent) {
  PeerScript script;
  script.after_command = "OK\r\r\n";
  Serve({script});
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "", nullptr));
  // The prefix has 23 characters, so the whole command has 2046, or 2048 bytes with CR LF. That is
  // the longest one accepted; one more character makes the next call fail.
  const std::string longest = "loginfo set addhistory " + std::string(2046 - 23, 'x');
  EXPECT_TRUE(client.RunCommand(kSetBrightness, longest.c_str(), nullptr));
  EXPECT_FALSE(client.RunCommand(kSetBrightness, (longest + "x").c_str(), nullptr));
  EXPECT_EQ(sink->ErrorCodes(), (std::vector<short>{4608, 4608}));
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[1].at(2), longest + "\r\n");
  EXPECT_EQ(connections[2].size(), 2u);
}

// The first reply holds an extra line that nobody reads. If it were kept, the second query would
// return STALE; instead it must log in again on a new connection and time out.
TEST_F(ExchangeTest, ExchangesInARowShareNothing) {
  PeerScript first;
  first.after_command = "camera-1\r\r\nSTALE\r\r\n";
  PeerScript second;  // stays silent after the mode line
  Serve({first, second});
  ReplyValue value;
  EXPECT_TRUE(client.RunCommand(kShowName, "system show name", &value));
  EXPECT_EQ(value.text, "camera-1");
  // Puts in a known text so that the check after the failed query can tell an untouched value from
  // a cleared one.
  value.text = "untouched";
  EXPECT_FALSE(client.RunCommand(kShowName, "system show name", &value));
  EXPECT_EQ(value.text, "untouched") << "a failed query leaves the out-value alone";
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4609});
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1].at(0), "admin:secret\r\n");
}

// Three threads make four calls each on one client. All twelve must succeed on twelve connections
// of three lines each, so the calls have to take turns; mixed exchanges would show up as a wrong
// line count or a failed call.
TEST_F(ExchangeTest, ExchangesFromSeveralThreadsNeverOverlap) {
  PeerScript script;
  script.after_command = "OK\r\r\n";
  Serve({script});
  constexpr int kThreads = 3, kEach = 4;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> callers;
  // The lambda takes its own copy of t because the loop variable changes while the threads run.
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      const std::string command = "video set brightness " + std::to_string(t);
      for (int i = 0; i < kEach; ++i)
        succeeded += client.RunCommand(kSetBrightness, command.c_str(), nullptr) ? 1 : 0;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(succeeded.load(), kThreads * kEach);
  EXPECT_TRUE(sink->ErrorCodes().empty());
  const auto connections = peer->Connections();
  ASSERT_EQ(connections.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& lines : connections) EXPECT_EQ(lines.size(), 3u);
}

// The sink is still advised on the control, so the empty record shows that the missing owner
// stopped the report. The call itself must still fail cleanly with no one to tell.
TEST_F(ExchangeTest, WithoutOwnerReportsAreDropped) {
  client.SetOwner(nullptr);
  client.SetCredentials("localhost", "admin", "secret");
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_TRUE(sink->Events().empty());
}

// An Error handler that runs the next exchange on the same client: no lock
// is held while the event is raised.
class RetryingSink : public test::RecordingSink {
 public:
  CommandLineClient* client = nullptr;
  bool retried = false;
  // The flag is set before the nested call: if that call failed too, its event would come back
  // here and start another exchange without end.
  void OnError(short code, const std::string& message) override {
    RecordingSink::OnError(code, message);
    if (!retried) {
      retried = true;
      client->RunCommand(kSetBrightness, "video set brightness 4", nullptr);
    }
  }
};

// The nested exchange runs inside the event of the first, before the first call has returned. A
// lock held at that point would leave the client waiting for itself. The outer call still returns
// false, although the retry succeeds.
TEST_F(ExchangeTest, ErrorHandlerMayStartTheNextExchange) {
  auto retrying = ComPtr<RetryingSink>::Attach(new RetryingSink);
  retrying->client = &client;
  DWORD cookie;
  ASSERT_EQ(control.Events().Advise(retrying.Get(), &cookie), S_OK);
  PeerScript failing;
  failing.after_command = "FAIL\r\r\n";
  PeerScript ok;
  ok.after_command = "OK\r\r\n";
  // The order matters: the first connection gets FAIL and starts the retry, and the retry's
  // connection gets OK. That is why only one 4611 is recorded over two connections.
  Serve({failing, ok});
  EXPECT_FALSE(client.RunCommand(kSetBrightness, "video set brightness 3", nullptr));
  EXPECT_TRUE(retrying->retried);
  EXPECT_EQ(retrying->ErrorCodes(), std::vector<short>{4611});
  EXPECT_EQ(peer->Connections().size(), 2u);
}

}  // namespace
}  // namespace vistrel
