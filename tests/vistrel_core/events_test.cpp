// Error texts and the raising of the control's events to the host's sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "com/com_ptr.h"
#include "control/event_reporter.h"
#include "control/event_source.h"
#include "core/error_codes.h"
#include "recording_sink.h"
#include "test_object.h"

namespace vistrel {
namespace {

using kit::platform::ComPtr;
using test::RecordedEvent;
using test::RecordingSink;

// Fills the whole buffer with a non-zero byte first, so the returned string ends in the right
// place only if GetErrorText wrote the terminator itself.
std::string TextOf(short code) {
  char buffer[kErrorTextSize];
  std::memset(buffer, 'x', sizeof buffer);
  GetErrorText(code, buffer);
  return buffer;
}

// Besides known codes, the table probes gaps between them (1025, 1032), the small values around
// zero and the largest short. All of these must give the fallback text and not an empty or stale
// buffer. Codes 2048 and 2049 share one message.
TEST(ErrorText, MessagesAndUnknownCodes) {
  struct Case {
    short code;
    const char* text;
  } cases[] = {
      {1026, "Invalid parameter!"},
      {1041, "Initialize connection successfully!"},
      {1046, "DI port can not be set value!"},
      {2048, "Fail to connect or wait out of time!"},
      {2049, "Fail to connect or wait out of time!"},
      {4608, "Fail to connect to video server!"},
      {4609, "Timeout to wait response of server!"},
      {4611, "Video server respond Fail!"},
      {4617, "Fail to set MTU, please check if or not PPPOE to be enabled or reset MTU!"},
      {5632, "Fail to initialize PTZ control!"},
      {1025, "Invalid error code!"},
      {1032, "Invalid error code!"},
      {1, "Invalid error code!"},
      {0, "Invalid error code!"},
      {-1, "Invalid error code!"},
      {32767, "Invalid error code!"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
  // The 86 characters need 87 bytes with the terminator, so kErrorTextSize may not drop below
  // that.
  const std::string longest = TextOf(4616);
  EXPECT_EQ(longest.size(), 86u);
  EXPECT_EQ(
      longest,
      "Fail to set DNS enable, please check if or not DHCP to be enabled or reset DNS enable!");
}

// Acquire and Release count references to one shared table, so each Acquire needs its own Release.
// The count is compared with its value at the start, because other holders may exist when this
// test runs.
TEST(ErrorText, SharedTableLivesFromFirstToLastReference) {
  const int before = ErrorTextTable::References();
  ErrorTextTable* first = ErrorTextTable::Acquire();
  ErrorTextTable* second = ErrorTextTable::Acquire();
  EXPECT_EQ(first, second);
  EXPECT_EQ(ErrorTextTable::References(), before + 2);
  char buffer[kErrorTextSize];
  // The table is used before the two releases below; after the last reference is gone the pointer
  // must not be used.
  first->GetErrorText(2050, buffer);
  EXPECT_STREQ(buffer, "Disconnected with Server!");
  ErrorTextTable::Release();
  ErrorTextTable::Release();
  EXPECT_EQ(ErrorTextTable::References(), before);
}

// A sink that answers every Invoke with a failure, and counts the calls.
class FailingSink final : public kit::test::TestDispatch<IDispatch, &DIID__IZelVSQTREvents> {
 public:
  // Copies what the caller passed into plain fields, since params and its arguments belong to the
  // caller and need not outlive the call. It reads two arguments without looking at the count, so
  // it fits only events that carry at least two.
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* ei, UINT* argErr) override {
    ++calls;
    seen_dispid = dispid;
    seen_lcid = lcid;
    seen_flags = flags;
    seen_null_iid = riid == IID_NULL;
    seen_args = params->cArgs;
    seen_named = params->cNamedArgs;
    seen_types[0] = params->rgvarg[0].vt;
    seen_types[1] = params->rgvarg[1].vt;
    seen_result = result != nullptr;
    seen_no_outputs = ei == nullptr && argErr == nullptr;
    return E_FAIL;
  }
  int calls = 0;
  DISPID seen_dispid = 0;
  LCID seen_lcid = 0;
  WORD seen_flags = 0;
  bool seen_null_iid = false, seen_result = false, seen_no_outputs = false;
  UINT seen_args = 0, seen_named = 0;
  VARTYPE seen_types[2] = {};
};

// An object that is not an event sink.
class PlainObject final : public kit::test::TestObject<IUnknown> {};

// Joins a reporter, which builds the events, to a source, which hands them to the advised sinks.
// The reporter is constructed from the source, so the source has to be declared first.
class EventsTest : public ::testing::Test {
 protected:
  ComPtr<RecordingSink> NewSink() { return ComPtr<RecordingSink>::Attach(new RecordingSink); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A cookie of 0 is
  // treated as no connection, so a successful Advise must give something else.
  DWORD Advise(IUnknown* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(source.Advise(sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }

  EventSource source;
  EventReporter reporter{source};
};

// Both sinks must get the same event. Code 1 raises nothing, while the unknown code 1025 is still
// raised with the fallback text, so the first sink ends up with three events: 1041, 1025 and 4616.
TEST_F(EventsTest, ErrorReachesEverySinkWithItsMessage) {
  auto a = NewSink(), b = NewSink();
  Advise(a.Get());
  Advise(b.Get());
  reporter.ReportError(1041);
  const std::vector<RecordedEvent> expected = {
      {DISPID_ZELVS_ERROR, 1041, "Initialize connection successfully!", ""}};
  EXPECT_EQ(a->Events(), expected);
  EXPECT_EQ(b->Events(), expected);

  reporter.ReportError(1);  // success: nothing
  reporter.ReportError(1025);
  reporter.ReportError(4616);
  const auto events = a->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], (RecordedEvent{DISPID_ZELVS_ERROR, 1025, "Invalid error code!", ""}));
  EXPECT_EQ(events[2].code, 4616);
  EXPECT_EQ(events[2].first.size(), 86u);
}

// These events carry two strings and no code, so the recorded code stays 0. Line ends pass through
// unchanged, and null pointers arrive as empty strings.
TEST_F(EventsTest, TextEventsCarryBothArgumentsInOrder) {
  auto sink = NewSink();
  Advise(sink.Get());
  reporter.ReportRS485Received("01a2ff\r\n", "");
  reporter.ReportEventChannelReported("MOTION 1\r\n", "reserved");
  reporter.ReportEventChannelReported(nullptr, nullptr);
  const std::vector<RecordedEvent> expected = {
      {DISPID_ZELVS_RS485RECEIVED, 0, "01a2ff\r\n", ""},
      {DISPID_ZELVS_EVENTCHANNELREPORTED, 0, "MOTION 1\r\n", "reserved"},
      {DISPID_ZELVS_EVENTCHANNELREPORTED, 0, "", ""},
  };
  EXPECT_EQ(sink->Events(), expected);
}

// Checks the raw Invoke call that a host's handler sees: positional arguments in reverse order, a
// null interface id, a result slot, and null for the exception and argument error outputs.
TEST_F(EventsTest, DispatchCallFollowsTheEventConvention) {
  // This sink lives on the stack while the source holds a reference to it, so it must be unadvised
  // before the function ends. The count of 1 at the end shows that nobody else still holds it.
  FailingSink failing;
  auto after = NewSink();
  Advise(&failing);
  Advise(after.Get());
  reporter.ReportError(4609);
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(failing.seen_dispid, DISPID_ZELVS_ERROR);
  EXPECT_EQ(failing.seen_lcid, 0x0400u);
  EXPECT_EQ(failing.seen_flags, DISPATCH_METHOD);
  EXPECT_TRUE(failing.seen_null_iid);
  EXPECT_EQ(failing.seen_args, 2u);
  EXPECT_EQ(failing.seen_named, 0u);
  EXPECT_EQ(failing.seen_types[0], VT_BSTR);  // reverse order: the message first
  EXPECT_EQ(failing.seen_types[1], VT_I2);
  EXPECT_TRUE(failing.seen_result);
  EXPECT_TRUE(failing.seen_no_outputs);
  // The failing sink came first and did not stop the walk.
  EXPECT_EQ(after->ErrorCodes(), std::vector<short>{4609});
  source.UnadviseAll();
  EXPECT_EQ(failing.refs, 1u) << "the list gives back its reference";
}

TEST_F(EventsTest, AdviseUnadviseAndEnumeration) {
  PlainObject plain;
  // Starts at a non-zero value so that the check below proves a failed Advise clears the cookie.
  DWORD cookie = 99;
  EXPECT_EQ(source.Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(source.Advise(nullptr, &cookie), E_POINTER);

  auto a = NewSink(), b = NewSink(), c = NewSink();
  const DWORD ca = Advise(a.Get());
  const DWORD cb = Advise(b.Get());
  EXPECT_NE(ca, cb);
  EXPECT_EQ(source.Unadvise(ca), S_OK);
  // A cookie is good for one Unadvise; using it again reports that there is no such connection and
  // leaves the other sinks alone.
  EXPECT_EQ(source.Unadvise(ca), CONNECT_E_NOCONNECTION);
  Advise(c.Get());  // takes the freed first slot
  EXPECT_EQ(source.SinkCount(), 2u);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(source.EnumConnections(connections.Receive()), S_OK);
  CONNECTDATA items[4];
  ULONG fetched = 0;
  // Four entries are asked for and two exist, so Next returns S_FALSE and the count tells how many
  // are filled. The third sink took slot 0, which leaves the second sink's cookie at index 1.
  EXPECT_EQ(connections->Next(4, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(items[1].dwCookie, cb);
  // Each returned entry carries a reference that the caller must release, or the sinks would
  // outlive the test.
  for (ULONG i = 0; i < fetched; ++i) items[i].pUnk->Release();

  // The removed sink must stay empty, while the one that kept its slot and the one that reused a
  // slot both get the event.
  reporter.ReportError(2050);
  EXPECT_TRUE(a->Events().empty());
  EXPECT_EQ(b->ErrorCodes(), std::vector<short>{2050});
  EXPECT_EQ(c->ErrorCodes(), std::vector<short>{2050});

  IID iid;
  EXPECT_EQ(source.GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(iid == DIID__IZelVSQTREvents);
}

// A sink that unadvises itself and raises another event from its handler:
// the walk holds no lock while a sink runs.
class ReentrantSink : public RecordingSink {
 public:
  EventSource* source = nullptr;
  EventReporter* reporter = nullptr;
  DWORD cookie = 0;
  // Records the code first, then removes itself and raises 4610. Since it is no longer advised,
  // that second event must not reach it, and the test expects only 4611 in its record. The test
  // for 4611 also keeps the handler from running its own branch again.
  void OnError(short code, const std::string& message) override {
    RecordingSink::OnError(code, message);
    if (code == 4611) {
      source->Unadvise(cookie);
      reporter->ReportError(4610);
    }
  }
};

TEST_F(EventsTest, HandlerMayCallBackIntoTheSource) {
  auto sink = ComPtr<ReentrantSink>::Attach(new ReentrantSink);
  // The handler uses these plain pointers and the cookie, so all three must be set before the
  // first event is raised.
  sink->source = &source;
  sink->reporter = &reporter;
  sink->cookie = Advise(sink.Get());
  reporter.ReportError(4611);
  EXPECT_EQ(sink->ErrorCodes(), std::vector<short>{4611});
  EXPECT_EQ(source.SinkCount(), 0u);
}

// Three workers raise 300 events each while another thread keeps advising and unadvising
// short-lived sinks. The sink that stays advised must get all 900, so changes to the list may
// neither drop nor repeat a delivery to it.
TEST_F(EventsTest, SinksComeAndGoWhileWorkersRaiseEvents) {
  auto steady = NewSink();
  Advise(steady.Get());
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  constexpr int kEventsPerWorker = 300;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kEventsPerWorker; ++i)
        reporter.ReportEventChannelReported("MOTION\r\n", "");
    });
  std::thread host([&] {
    while (!stop.load()) {
      auto transient = ComPtr<RecordingSink>::Attach(new RecordingSink);
      DWORD cookie = 0;
      // Unadvise runs only with a cookie from a successful Advise, and before the smart pointer
      // gives up its own reference at the end of the pass.
      if (source.Advise(transient.Get(), &cookie) == S_OK) source.Unadvise(cookie);
    }
  });
  // The workers are joined before the stop flag is set, so sinks keep coming and going for as long
  // as events are being raised.
  for (auto& w : workers) w.join();
  stop = true;
  host.join();
  EXPECT_EQ(steady->Events().size(), 3u * kEventsPerWorker);
}

// The smallest container: one connection point, counted by the container.
class Container final
    : public kit::test::TestObject<IConnectionPointContainer, &IID_IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Follows the COM rule for out-pointers: null on failure, and on success a reference that the
  // caller has to release. That AddRef goes to the connection point, which counts on this
  // container.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    *point = nullptr;
    if (riid != DIID__IZelVSQTREvents) return CONNECT_E_NOCONNECTION;
    *point = &source;
    source.AddRef();
    return S_OK;
  }
  // Passing this ties the source's reference count to the container. The source comes before the
  // reporter because the reporter is built from it.
  EventSource source{this};
  EventReporter reporter{source};
};

// Follows the references through a whole connection: the container starts at 1, holds 2 while the
// sink is advised, and must be back at 1 after Unadvise. The container lives on the stack, so a
// reference left over would point to a dead object.
TEST(EventSinkHelper, AdvisesThroughTheContainerAndCountsOnIt) {
  Container container;
  // A plain pointer is used here, so the reference from new has to be given back by the Release on
  // the last line.
  auto* sink = new RecordingSink;
  ASSERT_EQ(sink->Advise(&container), S_OK);
  EXPECT_EQ(container.refs, 2u)
      << "the helper holds the connection point, which counts on its container";
  EXPECT_EQ(sink->Advise(&container), E_UNEXPECTED) << "one connection per helper";
  container.reporter.ReportError(1026);
  container.reporter.ReportRS485Received("0aff\r\n", "");
  EXPECT_EQ(sink->Events().size(), 2u);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container.source.EnumerateSelf(points.Receive()), S_OK);
  IConnectionPoint* found[2] = {};
  ULONG fetched = 0;
  // Two are requested and only one connection point exists, hence S_FALSE with a count of 1.
  EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(found[0], &container.source);
  // The found point, the enumerator and the returned container are all released before the final
  // count is checked, since a reference held by one of them would hide whether Unadvise gave back
  // its own.
  found[0]->Release();
  points.Reset();
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(container.source.GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, &container);
  back->Release();
  EXPECT_EQ(sink->Unadvise(), S_OK);
  // A second Unadvise is harmless and answers S_FALSE, because the helper has no connection left
  // to end.
  EXPECT_EQ(sink->Unadvise(), S_FALSE);
  EXPECT_EQ(container.refs, 1u);
  EXPECT_EQ(container.source.SinkCount(), 0u);
  sink->Release();
}

}  // namespace
}  // namespace vistrel
