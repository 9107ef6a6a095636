// The event channel against the simulated server: the logins of both modes,
// the heartbeat, event lines to the host, the member checks, and calls made
// from the host's handler on the channel's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "channels/channel_account.h"
#include "fixture.h"
#include "loopback.h"
#include "vistrel.h"

namespace channels_test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;
using Clock = std::chrono::steady_clock;

// Filters without reordering, so the result can be indexed in the order the server recorded.
std::vector<Record> of_kind(const std::vector<Record>& records, Kind kind) {
  std::vector<Record> out;
  for (const Record& r : records)
    if (r.kind == kind) out.push_back(r);
  return out;
}

TEST(EventChannel, TcpModeLogsInOn9001AndBeatsAtOnceThenEveryPeriod) {
  Device device;
  // The beats keep a fixed schedule from the moment Connect starts them, so
  // a late first beat may be followed closely by the second: the period is
  // measured from before Connect, where every delay only adds.
  const std::chrono::system_clock::time_point before = std::chrono::system_clock::now();
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  const Clock::time_point connected = Clock::now();
  ASSERT_TRUE(device.server.WaitForCount(
      [](const Record& r) { return r.channel == Channel::event && r.text == "HEART"; }, 3, 2s));

  const std::vector<Record> records = device.server.records(Channel::event);
  const std::vector<Record> logins = of_kind(records, Kind::login);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].raw, "motion:viziva482\r\n");
  EXPECT_EQ(logins[0].port, 9001);
  const std::vector<Record> beats = of_kind(records, Kind::line);
  // At least three, not exactly three: another beat may arrive between the wait and the copy of
  // the records.
  ASSERT_GE(beats.size(), 3u);
  for (const Record& beat : beats) EXPECT_EQ(beat.raw, "HEART\r\n");
  // The first beat follows the login at once; the next ones keep the period
  // (150 ms here, 10 s in the product).
  EXPECT_LT(beats[0].time - logins[0].time, 100ms);
  // With beats due 0, 150 and 300 ms after the schedule starts, the third cannot come earlier than
  // 300 ms after a moment taken before Connect.
  EXPECT_GE(beats[2].time - before, 300ms);
  EXPECT_LT(Clock::now() - connected, 2s);
  EXPECT_TRUE(device.channels.control.codes().empty());
}

TEST(EventChannel, HttpModeLogsInOnPort80WithItsKeyword) {
  Device device;
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeHTTP), S_OK);
  ASSERT_TRUE(device.server.WaitForLine(Channel::event, "HEART", 2s));
  const std::vector<Record> logins = of_kind(device.server.records(Channel::event), Kind::login);
  ASSERT_EQ(logins.size(), 1u);
  // HTTP mode puts its keyword directly in front of the user name, with no separator, where the
  // TCP login starts with the name itself.
  EXPECT_EQ(logins[0].raw, "EVENT CHANNELmotion:viziva482\r\n");
  EXPECT_EQ(logins[0].port, 80);
  // Mode 0 is also the index that selects the port 80 login record.
  EXPECT_EQ(device.channels.state().events.mode(), 0);
}

TEST(EventChannel, EventLinesReachTheHostFromTheirMarkWithTheirLineEnding) {
  Device device;
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  ASSERT_TRUE(device.server.WaitForEventConnections(1, 2s));
  // Whatever stands before the mark is dropped: the host is expected to get MOTION 1 without the
  // leading xx.
  device.server.SendEvent("xxMOTION 1\r\n");
  // The literal is split because a hex escape takes in every hex digit after it: joined, \x7f
  // would swallow the a, b and c of the text.
  device.server.SendEvent(
      "\x01\x7f"
      "abcVIDEO LOSS\r\n");
  // A bare line feed also ends a line, and it reaches the host as it came, with no carriage return
  // added.
  device.server.SendEvent("GPIO 2 1\n");
  ASSERT_TRUE(device.channels.control.WaitForEvents(3));
  EXPECT_EQ(device.channels.control.events(),
            (std::vector<std::string>{"MOTION 1\r\n", "VIDEO LOSS\r\n", "GPIO 2 1\n"}));
  EXPECT_TRUE(device.channels.control.reserved_always_empty());
}

TEST(EventChannel, ConnectRefusesAModeOutsideTheEnumerationWithoutTouchingTheNetwork) {
  Device device;
  // The values just above and just below the enumeration are both refused, each with its own code
  // 1026.
  EXPECT_EQ(device.channels.events->Connect(static_cast<ZelVSEvtConnectMode>(2)), E_POINTER);
  EXPECT_EQ(device.channels.events->Connect(static_cast<ZelVSEvtConnectMode>(-1)), E_POINTER);
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{1026, 1026}));
  // Gives a connection opened by mistake 50 ms to show up in the server's records before they are
  // expected to be empty.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(device.server.records().empty());
}

TEST(EventChannel, ConnectNeedsAConnectedControlAndDisconnectDoesNot) {
  Device device;
  // The server is running and reachable, so the refusal can come only from the control's own
  // connected flag.
  device.channels.control.connected = false;
  EXPECT_EQ(device.channels.events->Connect(zelEvtModeTCP), E_FAIL);
  EXPECT_EQ(device.channels.events->Disconnect(), S_OK);
  // One code for two calls: Connect reported 2050, while Disconnect succeeded and reported
  // nothing.
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{2050}));
}

TEST(EventChannel, UnlinkedObjectReportsAnInternalError) {
  config_test::FakeControl control;
  // Created with new but ended by Release, as a reference-counted object. It is released before
  // the control it is linked to goes out of scope.
  auto* events = new vistrel::channels::ZelVSEventChannelConfig;
  short value = 0;
  // The control is linked but the client is not, so the object can still report its error code
  // through the control.
  events->SetLinks(&control, nullptr);
  EXPECT_EQ(events->Connect(zelEvtModeTCP), E_POINTER);
  EXPECT_EQ(events->Disconnect(), E_POINTER);
  // Mode and region are valid and all four pointers are set, so E_POINTER here comes from the
  // absent client and not from an argument check.
  EXPECT_EQ(events->GetMotionRegion(zelEvtModeTCP, 1, &value, &value, &value, &value), E_POINTER);
  EXPECT_EQ(control.codes(), (std::vector<short>{1027, 1027, 1027}));
  events->Release();
}

TEST(EventChannel, AServerThatIsNotThereFailsConnectWithoutACode) {
  // No server is started on this fresh address, so the connection attempt itself fails. That gives
  // E_FAIL and no code, unlike the refusals for a bad mode or an unconnected control.
  Channels channels(kit::test::unique_loopback_address());
  EXPECT_EQ(channels.events->Connect(zelEvtModeTCP), E_FAIL);
  EXPECT_TRUE(channels.control.codes().empty());
  EXPECT_FALSE(channels.state().events.IsOpen());
}

TEST(EventChannel, ReconnectKeepsOneConnectionAndDisconnectClosesIt) {
  Device device;
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  // A second Connect without a Disconnect in between replaces the open channel, changing from port
  // 9001 to port 80.
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeHTTP), S_OK);
  ASSERT_TRUE(device.server.WaitForLine(Channel::event, "HEART", 2s));
  // The server sees the first connection go on its own time.
  ASSERT_TRUE(
      device.server.WaitForCount([](const Record& r) { return r.kind == Kind::login; }, 2, 5s));
  const Clock::time_point settled = Clock::now() + 5s;
  // For a moment the server may still count the old connection beside the new one, so the loop
  // waits for the count to settle at one.
  while (device.server.event_connections() != 1 && Clock::now() < settled)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(device.server.event_connections(), 1);
  EXPECT_TRUE(device.channels.state().events.HeartbeatRunning());

  ASSERT_EQ(device.channels.events->Disconnect(), S_OK);
  const Clock::time_point end = Clock::now() + 2s;
  while (device.server.event_connections() > 0 && Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(device.server.event_connections(), 0);
  EXPECT_FALSE(device.channels.state().events.HeartbeatRunning());
  // No beat after the close.
  device.server.ClearRecords();
  // 300 ms is two heartbeat periods of this fixture, long enough for a beat that was still running
  // to be recorded.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(device.server.records(Channel::event).empty());
}

TEST(EventChannel, AServerThatClosesEndsTheReceiverSilently) {
  Device device;
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  ASSERT_TRUE(device.server.WaitForEventConnections(1, 2s));
  device.server.Stop();
  std::this_thread::sleep_for(300ms);  // two beats into the closed connection
  // A connection lost from the server's side is reported neither as an event nor as a code.
  EXPECT_TRUE(device.channels.control.events().empty());
  EXPECT_TRUE(device.channels.control.codes().empty());
  // Disconnect still has to succeed on a channel whose connection has already ended.
  EXPECT_EQ(device.channels.events->Disconnect(), S_OK);
}

// ---- the host's handler runs on the channel's own thread ------------------

TEST(EventChannelReentry, DisconnectFromTheHandlerNeitherDeadlocksNorWaitsForItself) {
  Device device;
  // Far longer than the 1 s limit below: a Disconnect that waited for its own thread would use up
  // these 5 s and be caught by the time it took.
  device.channels.state().timings.stop_wait_ms = 5000;
  std::atomic<Clock::rep> took{0};
  // Starts as a value the test does not accept, so a handler that never ran cannot pass for a
  // successful Disconnect.
  std::atomic<HRESULT> result{E_UNEXPECTED};
  device.channels.control.OnEvent([&](const std::string&) {
    const Clock::time_point start = Clock::now();
    result = device.channels.events->Disconnect();
    took = (Clock::now() - start).count();
  });
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  ASSERT_TRUE(device.server.WaitForEventConnections(1, 2s));
  device.server.SendEvent("MOTION 1\r\n");
  // Waits for the handler to return, not just for the event to arrive, since result and took are
  // set inside the handler.
  ASSERT_TRUE(device.channels.control.WaitForHandled(1));
  const Clock::time_point end = Clock::now() + 2s;
  while (device.server.event_connections() > 0 && Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result, S_OK);
  EXPECT_LT(Clock::duration(took.load()), 1s);
  EXPECT_EQ(device.server.event_connections(), 0);
  EXPECT_FALSE(device.channels.state().events.IsOpen());
}

TEST(EventChannelReentry, ConnectFromTheHandlerOpensAFreshChannelThatKeepsReporting) {
  Device device;
  device.channels.state().timings.stop_wait_ms = 5000;
  std::atomic<Clock::rep> took{0};
  std::atomic<int> calls{0};
  device.channels.control.OnEvent([&](const std::string&) {
    // Only the first event reconnects. Without this, MOTION 2 would make the handler replace the
    // very channel that the test is watching.
    if (++calls != 1) return;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(device.channels.events->Connect(zelEvtModeHTTP), S_OK);
    took = (Clock::now() - start).count();
  });
  ASSERT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
  ASSERT_TRUE(device.server.WaitForEventConnections(1, 2s));
  device.server.SendEvent("MOTION 1\r\n");
  ASSERT_TRUE(device.channels.control.WaitForHandled(1));
  // The new channel logs in on port 80 and the old one goes.
  ASSERT_TRUE(
      device.server.WaitForCount([](const Record& r) { return r.kind == Kind::login; }, 2, 2s));
  const Clock::time_point end = Clock::now() + 2s;
  // Sending waits until one connection is left, so that MOTION 2 can reach the host only through
  // the new channel.
  while (device.server.event_connections() != 1 && Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(device.server.event_connections(), 1);
  EXPECT_LT(Clock::duration(took.load()), 1s);
  device.server.SendEvent("MOTION 2\r\n");
  ASSERT_TRUE(device.channels.control.WaitForEvents(2));
  // The text list keeps the order of arrival, so the last entry is the one that came through the
  // new channel.
  EXPECT_EQ(device.channels.control.events().back(), "MOTION 2\r\n");
}

TEST(EventChannelReentry, AHandlerThatDoesNotReturnDoesNotHoldUpTheRelease) {
  // Built by hand and not from a Device, because the client has to be destroyed while the server
  // and the control live on.
  emulator::Server server(ServerOptions());
  server.Start();
  HostControl control;
  control.address = server.options().bind;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks the channel's thread until the promise is set. It holds its own copy of the
  // shared future, so it does not depend on the test's variable.
  control.OnEvent([released](const std::string&) { released.wait(); });
  auto client = std::make_unique<vistrel::CommandLineClient>();
  client->SetOwner(&control);
  client->SetCredentials(control.address.c_str(), "admin", "admin");
  // A short limit, so that the release gives up on the blocked thread after about 200 ms and stays
  // well inside the 2 s allowed below.
  vistrel::channels::StateOf(*client).timings.stop_wait_ms = 200;
  ASSERT_TRUE(vistrel::channels::StateOf(*client).events.Connect(zelEvtModeTCP));
  ASSERT_TRUE(server.WaitForEventConnections(1, 2s));
  server.SendEvent("MOTION 1\r\n");
  ASSERT_TRUE(control.WaitForEvents(1));  // the handler is running now

  const Clock::time_point start = Clock::now();
  // Destroys the client while its channel thread is still inside the handler. The release has to
  // return without that thread having ended.
  client.reset();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the thread still runs the library's code

  // Lets the handler go. Its thread then finishes inside the control, which must therefore still
  // exist: the control is a local of the test and was not destroyed with the client.
  release.set_value();
  ASSERT_TRUE(control.WaitForHandled(1));
  // The report is counted as handled before the thread has left the library, so the unload answer
  // is polled until it changes.
  const Clock::time_point end = Clock::now() + 2s;
  while (DllCanUnloadNow() != S_OK && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// ---- the channel account ---------------------------------------------------

class ChannelAccount : public ::testing::Test {
 protected:
  // The account set by call and the environment variables belong to the whole process. Left in
  // place, they would change the logins that other tests compare with the default account.
  void TearDown() override {
    vistrel::channels::SetChannelAccount(nullptr, nullptr);
    unsetenv("VISTREL_CHANNEL_USER");
    unsetenv("VISTREL_CHANNEL_PASSWORD");
    unsetenv("VISTREL_CHANNEL_PASSWORD_FILE");
  }

  // Connects a fresh Device and returns the first login line exactly as the server got it, or an
  // empty string if none came within 2 s. The caller's comparison then fails on the empty text.
  static std::string login_after_connect() {
    Device device;
    EXPECT_EQ(device.channels.events->Connect(zelEvtModeTCP), S_OK);
    device.server.WaitFor([](const Record& r) { return r.kind == Kind::login; }, 2s);
    std::vector<Record> logins = of_kind(device.server.records(Channel::event), Kind::login);
    return logins.empty() ? "" : logins[0].raw;
  }
};

TEST_F(ChannelAccount, TheEnvironmentSetsUserAndPassword) {
  setenv("VISTREL_CHANNEL_USER", "cam7", 1);
  setenv("VISTREL_CHANNEL_PASSWORD", "s3cret", 1);
  EXPECT_EQ(login_after_connect(), "cam7:s3cret\r\n");
}

TEST_F(ChannelAccount, APasswordFileIsReadWhenNoPasswordVariableIsSet) {
  FILE* file = std::fopen("channel-password", "w");
  ASSERT_NE(file, nullptr);
  // Only the first line counts, and its carriage return and line feed are cut off: the password
  // becomes from-file.
  std::fputs("from-file\r\nsecond line\n", file);
  std::fclose(file);
  setenv("VISTREL_CHANNEL_PASSWORD_FILE", "channel-password", 1);
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().password, "from-file");
  // The file variable is still set here, so this shows that the password variable wins over the
  // file.
  setenv("VISTREL_CHANNEL_PASSWORD", "variable", 1);
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().password, "variable");
}

TEST_F(ChannelAccount, TheCallWinsOverTheEnvironmentAndRefusesWhatDoesNotFit) {
  setenv("VISTREL_CHANNEL_USER", "fromenv", 1);
  EXPECT_EQ(VistrelSetChannelAccount("caller", "pass"), S_OK);
  EXPECT_EQ(login_after_connect(), "caller:pass\r\n");
  // A name of 30 characters is refused as a whole, not shortened.
  EXPECT_EQ(VistrelSetChannelAccount(std::string(30, 'u').c_str(), nullptr), E_INVALIDARG);
  // A line break would end the login line early, since the login is one line of user, colon and
  // password.
  EXPECT_EQ(VistrelSetChannelAccount("a\r\nb", nullptr), E_INVALIDARG);
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().user, "caller");  // unchanged
  // Two nulls withdraw the account set by the call. The user then comes from the environment
  // again, and the password from the built-in default, as no password variable is set.
  EXPECT_EQ(VistrelSetChannelAccount(nullptr, nullptr), S_OK);
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().user, "fromenv");
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().password, "viziva482");
}

TEST_F(ChannelAccount, AnEnvironmentValueThatDoesNotFitIsIgnoredWithoutShowingIt) {
  const std::string long_password(40, 'p');
  setenv("VISTREL_CHANNEL_PASSWORD", long_password.c_str(), 1);
  // Capturing starts before the account is read, because the warning is written during that read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vistrel::channels::CurrentChannelAccount().password, "viziva482");
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("VISTREL_CHANNEL_PASSWORD"), std::string::npos);
  // The warning names the variable, but must not contain its value.
  EXPECT_EQ(warning.find(long_password), std::string::npos);
}

TEST(ChannelLogins, NamesAreCutToTheirFieldAsTheRecordsGiveThem) {
  using vistrel::channels::ChannelKind;
  // Both parts are longer than their fields. Here, at the point of login, they are cut; the setter
  // refuses a value that is too long.
  const vistrel::channels::ChannelAccount account{std::string(25, 'u'), std::string(35, 'p')};
  const auto& http_event = vistrel::channels::ChannelLoginRecord(ChannelKind::Event, 0);
  // The keyword shares the field with the name: its 13 characters and 16 of the 25 letters make
  // 29, the same length the password is cut to.
  EXPECT_EQ(vistrel::channels::ChannelLoginName(http_event, account),
            "EVENT CHANNEL" + std::string(16, 'u'));
  EXPECT_EQ(vistrel::channels::ChannelLoginPassword(account), std::string(29, 'p'));
  // Index 0 selects the HTTP record on port 80 for both kinds of channel. Index 1 selects the TCP
  // record, whose port differs by kind.
  EXPECT_EQ(vistrel::channels::ChannelLoginRecord(ChannelKind::Motion, 0).port, 80);
  EXPECT_EQ(vistrel::channels::ChannelLoginRecord(ChannelKind::Motion, 1).port, 9002);
  EXPECT_EQ(vistrel::channels::ChannelLoginRecord(ChannelKind::Event, 1).port, 9001);
}

}  // namespace
}  // namespace channels_test
