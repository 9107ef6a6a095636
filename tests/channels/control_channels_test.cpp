// The channels inside a real control connected to the simulated server: the
// host's sink gets the channel events, and the control's Disconnect and
// release close the channels and stop the PTZ worker.
#include <gtest/gtest.h>

#include "channels/channel_state.h"
#include "control_test_support.h"

namespace vistrel::test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;
using namespace std::chrono_literals;

// Holds a control connected to its own simulated server, with the three channel interfaces already
// fetched. The members are destroyed in reverse order, so the control goes before the server it
// talks to, and the destructor body gives back the interface pointers before either.
struct ConnectedControl {
  ConnectedControl() : server(LiveServerOptions()) {
    server.Start();
    // A constructor cannot use ASSERT, which returns from its function, so a failed connect is
    // noted here and the test runs on.
    EXPECT_EQ(control.Connect(server.options().bind), S_OK);
    control->get_EventChannel(&events);
    control->get_RS485(&rs485);
    control->get_PTZ(&ptz);
  }
  ~ConnectedControl() {
    // A pointer that its getter did not fill is still null from its initializer and is skipped.
    if (events) events->Release();
    if (rs485) rs485->Release();
    if (ptz) ptz->Release();
  }
  // Picks one kind of event out of everything the sink has recorded and keeps the order of
  // arrival, so index 0 is the earliest of that kind.
  std::vector<RecordedEvent> of(DISPID dispid) const {
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : control.sink->Events())
      if (e.dispid == dispid) out.push_back(e);
    return out;
  }

  emulator::Server server;
  TestControl control;
  IZelVSEventChannel* events = nullptr;
  IZelVSRS485* rs485 = nullptr;
  IZelVSPTZ* ptz = nullptr;
};

TEST(ControlChannels, EventsReachTheHostsSinkAndDisconnectClosesTheChannels) {
  ConnectedControl c;
  ASSERT_NE(c.events, nullptr);
  ASSERT_EQ(c.events->Connect(zelEvtModeTCP), S_OK);
  // Connect returning says nothing about the server's side, so the test waits until the server
  // counts the connection before it sends an event.
  ASSERT_TRUE(c.server.WaitForEventConnections(1, 2s));
  c.server.SendEvent("MOTION 1\r\n");
  // The simulated server answers with each byte inverted: 01, A2 and ff come back as fe, 5d and
  // 00, the text expected below.
  ASSERT_EQ(c.rs485->Send(TempBstr("01A2ff")), S_OK);
  ASSERT_EQ(c.ptz->Control(TempBstr("left"), 0, 0), S_OK);
  // Both reports arrive on other threads. Asserting that neither list is empty is also what makes
  // the [0] accesses below valid.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !c.of(DISPID_ZELVS_EVENTCHANNELREPORTED).empty() &&
               !c.of(DISPID_ZELVS_RS485RECEIVED).empty();
      },
      3000ms));
  EXPECT_EQ(c.of(DISPID_ZELVS_EVENTCHANNELREPORTED)[0],
            (RecordedEvent{DISPID_ZELVS_EVENTCHANNELREPORTED, 0, "MOTION 1\r\n", ""}));
  EXPECT_EQ(c.of(DISPID_ZELVS_RS485RECEIVED)[0],
            (RecordedEvent{DISPID_ZELVS_RS485RECEIVED, 0, "fe5d00\r\n", ""}));
  EXPECT_TRUE(c.server.WaitForLine(Channel::ptz, "left", 3s));

  ASSERT_EQ(c.control->Disconnect(), S_OK);
  // The server notices the closed connection on its own time, so its count is polled and not read
  // once.
  EXPECT_TRUE(WaitUntil([&] { return c.server.event_connections() == 0; }, 2000ms));
  auto& state = channels::StateOf(*c.control.impl().command_line_client());
  EXPECT_FALSE(state.events.IsOpen());
  EXPECT_FALSE(state.rs485.IsOpen());
  EXPECT_TRUE(c.control.sink->ErrorCodes().empty());
}

TEST(ControlChannels, AHandlerMayDisconnectTheControlFromTheEventThread) {
  ConnectedControl c;
  // Written on the event thread and read by the test thread, hence atomic.
  std::atomic<bool> done{false};
  // The sink runs on the event channel's thread; the control's Disconnect
  // from there closes that same channel.
  class DisconnectingSink : public RecordingSink {
   public:
    DisconnectingSink(IZelVSQTR* control, std::atomic<bool>& done)
        : control_(control), done_(done) {}
    void OnEventChannelReported(const std::string& m, const std::string& r) override {
      RecordingSink::OnEventChannelReported(m, r);
      control_->Disconnect();
      // Set after Disconnect has returned, so the wait below succeeds only if the call came back
      // on the channel's own thread.
      done_ = true;
    }

   private:
    IZelVSQTR* control_;
    std::atomic<bool>& done_;
  };
  auto* sink = new DisconnectingSink(c.control.control.Get(), done);
  sink->Advise(c.control.control.Get());
  ASSERT_EQ(c.events->Connect(zelEvtModeHTTP), S_OK);
  ASSERT_TRUE(c.server.WaitForEventConnections(1, 2s));
  const auto start = std::chrono::steady_clock::now();
  c.server.SendEvent("MOTION 3\r\n");
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 4000ms));
  // Stricter than the 4 s wait above: a Disconnect that does return, but after more than 3 s,
  // still fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(c.control.IsConnected());
  EXPECT_TRUE(WaitUntil([&] { return c.server.event_connections() == 0; }, 2000ms));
  // The sink holds a reference to done, which is destroyed before c at the end of the test, so the
  // sink has to be detached from the control here.
  sink->Unadvise();
  sink->Release();
}

TEST(ControlChannels, ReleasingTheControlClosesTheChannelsAndStopsTheWorker) {
  // Establishes that nothing from earlier tests still holds the library, so the same call at the
  // end speaks for this test alone.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  // The server lives outside the inner scope because it has to outlast the control and see its
  // connections go.
  auto server = std::make_unique<emulator::Server>(LiveServerOptions());
  server->Start();
  {
    TestControl control;
    ASSERT_EQ(control.Connect(server->options().bind), S_OK);
    IZelVSEventChannel* events = nullptr;
    IZelVSPTZ* ptz = nullptr;
    control->get_EventChannel(&events);
    control->get_PTZ(&ptz);
    ASSERT_EQ(events->Connect(zelEvtModeTCP), S_OK);
    ASSERT_EQ(ptz->Control(TempBstr("home"), 0, 0), S_OK);
    // The line's arrival shows that the PTZ worker has really run before the control is released.
    ASSERT_TRUE(server->WaitForLine(Channel::ptz, "home", 3s));
    // The test gives up its own references first and calls no Disconnect, so the closing is left
    // to the control's release at the end of the scope.
    events->Release();
    ptz->Release();
  }
  EXPECT_TRUE(WaitUntil([&] { return server->event_connections() == 0; }, 2000ms));
  // No channel thread is left running the library's code.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace vistrel::test
