// Connect's argument checks and failure codes, TimeOut, the state
// properties and Disconnect, against stand-ins for the stream libraries:
// nothing here reaches a network.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control_test_support.h"
#include "resident_memory.h"

namespace vistrel::test {
namespace {

std::atomic<int> g_connect_calls{0};
std::atomic<int> g_create_calls{0};
std::string g_connected_address;
OXC_ErrorCode g_connect_error = OXC_ErrNone;

StreamLibraries CountingLibraries() {
  g_connect_calls = 0;
  g_create_calls = 0;
  g_connected_address.clear();
  StreamLibraries libraries = FakeLibraries();
  libraries.create_object = [](uint32_t) -> OXC_Handle {
    ++g_create_calls;
    return 0x5eed;
  };
  libraries.connect = [](OXC_Handle, const char* address, const char*, const char*,
                         OXC_ErrorCode* error) {
    ++g_connect_calls;
    g_connected_address = address;
    *error = g_connect_error;
    return g_connect_error == OXC_ErrNone;
  };
  return libraries;
}

ControlOptions WithLibraries(const StreamLibraries* libraries) {
  ControlOptions options;
  options.libraries = libraries;
  return options;
}

TEST(ControlConnect, ArgumentChecks) {
  struct Case {
    const char* what;
    std::string address, user, password;
    bool accepted;
  };
  const std::string at_limit_address = "a123456789b123456789c123456789d1";  // 32 characters
  const std::vector<Case> cases = {
      {"32-character address", at_limit_address, "admin", "admin", true},
      {"33-character address", at_limit_address + "x", "admin", "admin", false},
      {"127-character user", "10.0.0.1", std::string(127, 'u'), "admin", true},
      {"128-character user", "10.0.0.1", std::string(128, 'u'), "admin", false},
      {"128-character password", "10.0.0.1", "admin", std::string(128, 'p'), false},
      {"password with a line feed", "10.0.0.1", "admin", "ad\nmin", false},
      {"user with a carriage return", "10.0.0.1", "ad\rmin", "admin", false},
      {"address with a line feed", "10.0.0.1\n", "admin", "admin", false},
      {"empty everything", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_connect_error = OXC_ErrNone;
    const StreamLibraries libraries = CountingLibraries();
    TestControl control(WithLibraries(&libraries));
    const HRESULT hr = control.Connect(c.address, c.user, c.password);
    if (c.accepted) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(g_connect_calls, 1);
      EXPECT_EQ(g_connected_address, c.address);
      EXPECT_TRUE(control.sink->ErrorCodes().empty());
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1026});
      EXPECT_EQ(g_connect_calls, 0);
      EXPECT_EQ(g_create_calls, 0);  // nothing created
      EXPECT_FALSE(control.impl().connected_flag());
    }
  }
}

TEST(ControlConnect, NullStringsCountAsEmpty) {
  const StreamLibraries libraries = CountingLibraries();
  TestControl control(WithLibraries(&libraries));
  EXPECT_EQ(control->Connect(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(g_connected_address, "");
  char user[128];
  control.impl().CopyUserName(user);
  EXPECT_STREQ(user, "");
}

TEST(ControlConnect, SecondConnectIsRefusedWith1041) {
  g_connect_error = OXC_ErrNone;
  const StreamLibraries libraries = CountingLibraries();
  TestControl control(WithLibraries(&libraries));
  ASSERT_EQ(control.Connect("10.1.2.3", "first", "one"), S_OK);
  EXPECT_EQ(control.Connect("10.9.9.9", "second", "two"), S_FALSE);
  EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1041});
  EXPECT_EQ(control.sink->Events().back().first, "Initialize connection successfully!");
  EXPECT_EQ(g_connect_calls, 1);
  char address[128], user[128];
  control.impl().CopyServerAddress(address);
  control.impl().CopyUserName(user);
  EXPECT_STREQ(address, "10.1.2.3");  // the first connection is untouched
  EXPECT_STREQ(user, "first");
  EXPECT_TRUE(control.impl().connected_flag());
}

// Each step's failure, its code and its result; what was made before the
// failure is kept for the next attempt.
TEST(ControlConnect, FailureCodesOfEachStep) {
  struct Case {
    const char* what;
    void (*break_step)(StreamLibraries&);
    std::vector<short> codes;
  };
  const std::vector<Case> cases = {
      {"no server object",
       [](StreamLibraries& l) { l.create_object = [](uint32_t) -> OXC_Handle { return 0; }; },
       {1042}},
      {"no decoder",
       [](StreamLibraries& l) {
         l.decoder_create = [](int32_t, int32_t) -> NVD_Handle { return 0; };
       },
       {1043}},
      {"data connection", [](StreamLibraries&) { g_connect_error = OXC_ErrConnect; }, {1031}},
      {"login", [](StreamLibraries&) { g_connect_error = OXC_ErrLogin; }, {1030}},
      {"stream start", [](StreamLibraries&) { g_connect_error = OXC_ErrStream; }, {1033}},
      {"unknown library reason",
       [](StreamLibraries&) { g_connect_error = static_cast<OXC_ErrorCode>(3); },
       {1027}},
      {"stream information",
       [](StreamLibraries& l) {
         l.get_av_info = [](OXC_Handle, int* w, int* h, int* f, int* r) {
           *w = *h = *f = *r = 0;
           return false;
         };
       },
       {1034}},
      {"decoder initialisation (low byte 0)",
       [](StreamLibraries& l) {
         l.decoder_init = [](NVD_Handle, int32_t, int32_t, int32_t) -> int32_t { return 0x100; };
       },
       {1044}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_connect_error = OXC_ErrNone;
    StreamLibraries libraries = CountingLibraries();
    c.break_step(libraries);
    TestControl control(WithLibraries(&libraries));
    EXPECT_EQ(control.Connect("10.0.0.1"), E_FAIL);
    EXPECT_EQ(control.sink->ErrorCodes(), c.codes);
    EXPECT_FALSE(control.impl().connected_flag());
    EXPECT_EQ(control.Connect("10.0.0.1"), E_FAIL);
    EXPECT_LE(g_create_calls, 1);  // the server object of the first attempt is reused
  }
  g_connect_error = OXC_ErrNone;
}

TEST(ControlConnect, LibraryReasonZeroRaisesNothing) {
  StreamLibraries libraries = CountingLibraries();
  libraries.connect = [](OXC_Handle, const char*, const char*, const char*, OXC_ErrorCode* error) {
    *error = OXC_ErrNone;
    return false;
  };
  TestControl control(WithLibraries(&libraries));
  EXPECT_EQ(control.Connect("10.0.0.1"), E_FAIL);
  EXPECT_TRUE(control.sink->ErrorCodes().empty());
}

TEST(ControlConnect, CredentialsSurviveDisconnect) {
  const StreamLibraries libraries = CountingLibraries();
  TestControl control(WithLibraries(&libraries));
  ASSERT_EQ(control.Connect("10.4.4.4", "viewer", "secret"), S_OK);
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.impl().connected_flag());
  char address[128], password[128];
  control.impl().CopyServerAddress(address);
  control.impl().CopyPassword(password);
  EXPECT_STREQ(address, "10.4.4.4");
  EXPECT_STREQ(password, "secret");
  // A refused Connect leaves them as they were.
  EXPECT_EQ(control.Connect(std::string(40, 'x')), E_FAIL);
  control.impl().CopyServerAddress(address);
  EXPECT_STREQ(address, "10.4.4.4");
}

TEST(ControlConnect, DisconnectOnANeverConnectedControl) {
  TestControl control;
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_TRUE(control.sink->Events().empty());
}

// Controls that reconnect again and again free the decoder's frames and
// their threads' allocations in the allocator's per-thread heaps, which keep
// freed pages resident: the soak saw a process of sixteen controls grow by
// megabytes with every wave of reconnects. Disconnect hands such pages back.
TEST(ControlDisconnect, GivesFreedHeapPagesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  constexpr size_t kChunk = 64 * 1024, kChunks = 640;  // 40 MiB below the mapping threshold
  // A worker thread, like the fetch and display threads, leaves freed
  // memory behind in its heap: everything but the last chunk, which keeps
  // the heap from shrinking at its end.
  char* last = nullptr;
  std::thread([&last] {
    std::vector<char*> chunks;
    for (size_t i = 0; i < kChunks; ++i) {
      chunks.push_back(static_cast<char*>(std::malloc(kChunk)));
      std::memset(chunks.back(), 1, kChunk);
    }
    for (size_t i = 0; i + 1 < kChunks; ++i) std::free(chunks[i]);
    last = chunks.back();
  }).join();
  const long before = kit::test::resident_kib();
  TestControl control;
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_LT(kit::test::resident_kib(), before - 30 * 1024);
  std::free(last);
}

TEST(ControlProperties, TimeOutRange) {
  TestControl control;
  short value = 0;
  ASSERT_EQ(control->get_TimeOut(&value), S_OK);
  EXPECT_EQ(value, 10000);
  struct Case {
    short put;
    HRESULT hr;
    short reads;
  };
  for (const Case c :
       {Case{30000, S_OK, 30000}, Case{30001, E_INVALIDARG, 30000}, Case{-1, E_INVALIDARG, 30000},
        Case{0, S_OK, 0}, Case{-32768, E_INVALIDARG, 0}}) {
    SCOPED_TRACE(c.put);
    control.sink->Clear();
    EXPECT_EQ(control->put_TimeOut(c.put), c.hr);
    EXPECT_EQ(control.sink->ErrorCodes(),
              c.hr == S_OK ? std::vector<short>{} : std::vector<short>{1026});
    ASSERT_EQ(control->get_TimeOut(&value), S_OK);
    EXPECT_EQ(value, c.reads);
  }
  control.sink->Clear();
  EXPECT_EQ(control->get_TimeOut(nullptr), E_POINTER);
  EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1026});
}

TEST(ControlProperties, StatesAskTheLibrary) {
  g_connect_error = OXC_ErrNone;
  StreamLibraries libraries = CountingLibraries();
  TestControl control(WithLibraries(&libraries));
  EXPECT_FALSE(control.IsConnected());
  EXPECT_TRUE(control.IsDisconnected());
  VARIANT_BOOL connecting = VARIANT_TRUE;
  ASSERT_EQ(control->get_IsConnecting(&connecting), S_OK);
  EXPECT_EQ(connecting, VARIANT_FALSE);
  ASSERT_EQ(control.Connect("10.0.0.1"), S_OK);
  EXPECT_TRUE(control.IsConnected());
  EXPECT_FALSE(control.IsDisconnected());
  // Null out-pointers are refused and raise nothing.
  EXPECT_EQ(control->get_IsConnecting(nullptr), E_POINTER);
  EXPECT_EQ(control->get_IsConnected(nullptr), E_POINTER);
  EXPECT_EQ(control->get_IsDisconnected(nullptr), E_POINTER);
  EXPECT_TRUE(control.sink->Events().empty());
}

}  // namespace
}  // namespace vistrel::test

namespace vistrel::test {
namespace {

// The container names its one connection point both ways: by its
// interface and in its enumeration.
TEST(ControlProperties, ConnectionPointsFoundAndEnumerated) {
  TestControl control;
  kit::platform::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(container.Receive())),
            S_OK);
  kit::platform::ComPtr<IConnectionPoint> found;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IZelVSQTREvents, found.Receive()), S_OK);
  EXPECT_EQ(container->EnumConnectionPoints(nullptr), E_POINTER);

  kit::platform::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Receive()), S_OK);
  IConnectionPoint* items[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(2, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(items[0], found.Get());
  IID iid{};
  EXPECT_EQ(items[0]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IZelVSQTREvents);
  items[0]->Release();
}

TEST(ControlProperties, SubObjectsAreTheSameObjectEveryTime) {
  TestControl control;
  kit::platform::ComPtr<IZelVSBase> first, second;
  ASSERT_EQ(control->get_Base(first.Receive()), S_OK);
  ASSERT_EQ(control->get_Base(second.Receive()), S_OK);
  EXPECT_EQ(first.Get(), second.Get());

  // Every property hands out an object answering for its own interface.
  struct Property {
    const char* name;
    HRESULT (*get)(IZelVSQTR*, void**);
    const IID* iid;
  };
#define VISTREL_PROPERTY(Name, Itf)                                                           \
  {                                                                                           \
#Name, [](IZelVSQTR * c,                                                                  \
              void** out) { return c->get_##Name(reinterpret_cast<Itf**>(out)); }, &IID_##Itf \
  }
  const Property properties[] = {
      VISTREL_PROPERTY(Base, IZelVSBase),
      VISTREL_PROPERTY(Net, IZelVSNet),
      VISTREL_PROPERTY(Log, IZelVSLOG),
      VISTREL_PROPERTY(System, IZelVSSystem),
      VISTREL_PROPERTY(SMTP, IZelVSSMTP),
      VISTREL_PROPERTY(SNTP, IZelVSSNTP),
      VISTREL_PROPERTY(FTP, IZelVSFTP),
      VISTREL_PROPERTY(User, IZelVSUser),
      VISTREL_PROPERTY(RS485, IZelVSRS485),
      VISTREL_PROPERTY(EmbededMotionDetection, IZelVSEmbeddedMotionDection),
      VISTREL_PROPERTY(EventChannel, IZelVSEventChannel),
      VISTREL_PROPERTY(PTZ, IZelVSPTZ),
      VISTREL_PROPERTY(GPIO, IZelVSGPIO),
      VISTREL_PROPERTY(PPPOE, IZelVSPPPOE),
      VISTREL_PROPERTY(Utility, IZelVSUtility),
  };
#undef VISTREL_PROPERTY
  std::vector<IUnknown*> identities;
  for (const Property& p : properties) {
    SCOPED_TRACE(p.name);
    void* object = nullptr;
    ASSERT_EQ(p.get(control.control.Get(), &object), S_OK);
    auto* unknown = static_cast<IUnknown*>(object);
    void* again = nullptr;
    EXPECT_EQ(unknown->QueryInterface(*p.iid, &again), S_OK);
    static_cast<IUnknown*>(again)->Release();
    IUnknown* identity = nullptr;
    unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    identities.push_back(identity);
    identity->Release();
    unknown->Release();
    control.sink->Clear();
    EXPECT_EQ(p.get(control.control.Get(), nullptr), E_POINTER);
    EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1026});
  }
  std::sort(identities.begin(), identities.end());
  EXPECT_EQ(std::unique(identities.begin(), identities.end()),
            identities.end());  // fifteen objects
}

TEST(ControlProperties, ObjectKeptPastTheControlIsRefused) {
  kit::platform::ComPtr<IZelVSBase> base;
  {
    TestControl control;
    ASSERT_EQ(control->get_Base(base.Receive()), S_OK);
  }
  short value = 7;
  EXPECT_EQ(base->get_Brightness(&value), E_POINTER);
  EXPECT_EQ(value, 7);
}

TEST(ControlDispatch, MembersByName) {
  TestControl control;
  DISPID dispid = 0;
  OLECHAR name[] = u"TimeOut";
  LPOLESTR names[] = {name};
  ASSERT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
  EXPECT_EQ(dispid, 7);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(
      control->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 10000);
}

// A worker thread that does not end in time keeps what it uses: Disconnect
// returns, the decoder stays until a later Disconnect finds the thread gone.
std::atomic<bool> g_hold_decoder{false};
std::atomic<bool> g_in_decoder{false};
std::atomic<int> g_decoder_exits{0};

TEST(ControlDisconnect, StuckDisplayThreadKeepsTheDecoder) {
  g_hold_decoder = true;
  g_in_decoder = false;
  g_decoder_exits = 0;
  StreamLibraries libraries = FakeLibraries();
  libraries.decode_video = [](NVD_Handle, const uint8_t*, int32_t, uint8_t*, int32_t) -> int32_t {
    g_in_decoder = true;
    while (g_hold_decoder) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  };
  libraries.decoder_exit = [](NVD_Handle) -> int32_t {
    ++g_decoder_exits;
    return 0;
  };
  ControlOptions options;
  options.libraries = &libraries;
  options.thread_stop_wait_ms = 50;
  TestControl control(options);
  ASSERT_EQ(control.Connect("10.0.0.1"), S_OK);
  // One frame for the display thread to choke on.
  {
    LiveStream& stream = control.impl().stream();
    std::lock_guard lock(stream.ring_lock());
    const uint8_t frame[8] = {};
    ASSERT_TRUE(stream.ring()->Push(frame, sizeof frame));
  }
  ASSERT_TRUE(WaitUntil([] { return g_in_decoder.load(); }, std::chrono::milliseconds(4000)));
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.impl().connected_flag());
  EXPECT_TRUE(control.impl().stream().HasThreads());
  EXPECT_EQ(g_decoder_exits, 0);
  g_hold_decoder = false;
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.impl().stream().HasThreads());
  EXPECT_EQ(g_decoder_exits, 1);
}

}  // namespace
}  // namespace vistrel::test

namespace vistrel::test {
namespace {

TEST(ControlWindowBehaviour, VideoWindowFillsTheControlAndTakesTheFocus) {
  TestControl control(ControlOptions{}, {5, 6, 200, 100});
  ControlWindow& window = control.impl().window();
  ASSERT_NE(window.video_window(), nullptr);
  EXPECT_EQ(window.video_window()->class_name(), "SysAnimate32");
  EXPECT_EQ(window.video_window()->GetWindowRect(), (kit::platform::Rect{0, 0, 200, 100}));
  EXPECT_EQ(control.video()->style(), kit::platform::kStyleChild | kit::platform::kStyleVisible |
                                          kit::platform::kStyleClipSiblings |
                                          kit::platform::kStyleClipChildren);
  control.impl().SetControlRect({30, 40, 640, 480});
  EXPECT_EQ(window.control_window()->GetWindowRect(), (kit::platform::Rect{30, 40, 640, 480}));
  EXPECT_EQ(window.video_window()->GetWindowRect(), (kit::platform::Rect{0, 0, 640, 480}));
  window.control_window()->SetFocus();
  EXPECT_TRUE(control.video()->has_focus());
  EXPECT_FALSE(kit::platform::AsHeadless(window.control_window())->has_focus());
}

TEST(ControlWindowBehaviour, NothingIsDrawnBeforeTheWindowExists) {
  StreamLibraries libraries = FakeLibraries();
  ControlOptions options;
  options.libraries = &libraries;
  TestControl control(options, {0, 0, 0, 0});
  ASSERT_EQ(control.Connect("10.0.0.1"), S_OK);
  control.impl().stream().PaintBlack();  // no window: a no-op
  EXPECT_EQ(control.impl().window().video_window(), nullptr);
  // Activated later, the control draws into its new window.
  ASSERT_TRUE(control.impl().CreateControlWindow(0, {0, 0, 64, 48}));
  control.impl().stream().PaintBlack();
  EXPECT_EQ(control.video()->images_put(), 1u);
}

}  // namespace
}  // namespace vistrel::test

namespace vistrel::test {
namespace {

// A host whose Error handler disconnects, with the event raised on the
// fetch thread (a recording that cannot open its file).
class DisconnectingSink : public ZelVSEventSink {
 public:
  IZelVSQTR* control = nullptr;
  std::vector<short> disconnect_on{1036};
  std::atomic<int> errors{0};
  std::atomic<long> handler_ms{-1};
  void OnError(short code, const std::string&) override {
    if (std::find(disconnect_on.begin(), disconnect_on.end(), code) == disconnect_on.end() ||
        errors++ > 0)
      return;
    const auto start = std::chrono::steady_clock::now();
    control->Disconnect();
    handler_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  }
};

// A server object that has a small key frame ready at every tick.
StreamLibraries KeyFrameEveryTick() {
  StreamLibraries libraries = FakeLibraries();
  libraries.get_frame_queue_size = [](OXC_Handle) { return 1; };
  libraries.get_audio_video_data = [](OXC_Handle, int* type, bool* key, int* w, int* h, int* rate,
                                      int* size, unsigned char* data, int) {
    *type = OXC_FrameVideo;
    *key = true;
    *w = 352;
    *h = 288;
    *rate = 0;
    *size = 100;
    std::memset(data, 0, 100);
    return true;
  };
  return libraries;
}

std::atomic<int> g_queue_polls{0};

// A connected control whose host disconnects from the Error handler of a
// recording that cannot open its file, on the fetch thread.
// With another file name and codes: a recording whose file opens but whose
// later steps fail.
struct SelfDisconnectingHost {
  explicit SelfDisconnectingHost(const char* file = "", std::vector<short> codes = {1036}) {
    libraries.get_frame_queue_size = [](OXC_Handle) {
      ++g_queue_polls;
      return 1;
    };
    options.libraries = &libraries;
    control = std::make_unique<TestControl>(options);
    sink->control = control->control.Get();
    sink->disconnect_on = std::move(codes);
    EXPECT_EQ(sink->Advise(control->control.Get()), S_OK);
    EXPECT_EQ(control->Connect("10.0.0.1"), S_OK);
    EXPECT_EQ((*control)->StartSaveFile(TempBstr(file), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    handler_ran = WaitUntil([&] { return sink->handler_ms >= 0; }, std::chrono::milliseconds(3000));
  }
  // Once the fetch thread has ended by itself, a Disconnect releases all.
  bool DisconnectUntilReleased() {
    return WaitUntil(
        [&] {
          (*control)->Disconnect();
          return !control->impl().stream().HasResources();
        },
        std::chrono::milliseconds(3000));
  }
  ~SelfDisconnectingHost() {
    sink->Unadvise();
    sink->Release();
  }
  StreamLibraries libraries = KeyFrameEveryTick();
  ControlOptions options;
  std::unique_ptr<TestControl> control;
  DisconnectingSink* sink = new DisconnectingSink;
  bool handler_ran = false;
};

TEST(ControlDisconnect, FromAnEventOnTheFetchThread) {
  SelfDisconnectingHost host;
  TestControl& control = *host.control;
  ASSERT_TRUE(host.handler_ran);
  EXPECT_LT(host.sink->handler_ms, 1000);  // no wait for the thread the handler runs on
  EXPECT_FALSE(control.impl().connected_flag());
  // The thread has ended by itself since; the next Disconnect finishes the job.
  ASSERT_TRUE(host.DisconnectUntilReleased());
}

// The same with the file open: a file size limit makes a later write fail
// on the fetch thread (1039), and the handler's Disconnect closes the file
// there rather than wait for its own thread.
TEST(ControlDisconnect, FromAnEventOnTheFetchThreadWithTheFileOpen) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;  // the headers fit, the first second of frames does not
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    SelfDisconnectingHost host("limited.avi", {1037, 1038, 1039});
    TestControl& control = *host.control;
    EXPECT_TRUE(host.handler_ran) << ::testing::PrintToString(control.sink->ErrorCodes());
    EXPECT_LT(host.sink->handler_ms, 1000);  // the close wait is 5000 ms
    EXPECT_FALSE(control.impl().connected_flag());
    EXPECT_TRUE(host.DisconnectUntilReleased());
  }
  setrlimit(RLIMIT_FSIZE, &saved);
}

// The host connects again without another Disconnect: the new connection
// gets a fetch thread of its own.
TEST(ControlDisconnect, ConnectAfterADisconnectFromTheFetchThread) {
  SelfDisconnectingHost host;
  TestControl& control = *host.control;
  ASSERT_TRUE(host.handler_ran);
  ASSERT_EQ(control.Connect("10.0.0.1"), S_OK);
  const int polls = g_queue_polls;
  EXPECT_TRUE(
      WaitUntil([&] { return g_queue_polls >= polls + 3; }, std::chrono::milliseconds(2000)));
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.impl().stream().HasResources());
}

}  // namespace
}  // namespace vistrel::test

namespace vistrel::test {
namespace {

TEST(ControlConstruction, MissingObjectsAfterAFailedCreation) {
  ControlOptions options;
  options.refuse_sub_object = static_cast<int>(SubObject::kPTZ);
  testing::internal::CaptureStderr();
  TestControl control(options);
  const std::string notice = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(control.control);  // construction still succeeds
  EXPECT_NE(notice.find("System Error!"), std::string::npos);
  EXPECT_NE(notice.find("No Enough Memory!"), std::string::npos);
  // Created before the failure: there. From the failing one on: absent.
  kit::platform::ComPtr<IZelVSEventChannel> channel;
  EXPECT_EQ(control->get_EventChannel(channel.Receive()), S_OK);
  kit::platform::ComPtr<IZelVSPTZ> ptz;
  kit::platform::ComPtr<IZelVSUtility> utility;
  EXPECT_EQ(control->get_PTZ(ptz.Receive()), E_FAIL);
  EXPECT_EQ(control->get_Utility(utility.Receive()), E_FAIL);
  EXPECT_EQ(control.sink->ErrorCodes(), (std::vector<short>{1027, 1027}));
  // Disconnect skips what is missing.
  EXPECT_EQ(control->Disconnect(), S_OK);
}

}  // namespace
}  // namespace vistrel::test
