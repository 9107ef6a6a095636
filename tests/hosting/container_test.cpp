// The control inside a container: events through the connection point,
// dispatch by name, persistence, in-place activation with its window, and
// the interfaces a container only asks about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "control/zel_vs_qtr.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "test_container.h"
#include "test_object.h"
#include "vistrel_core/recording_sink.h"

namespace vistrel::test {
namespace {

// Drives the control through its COM interfaces the way an embedding container does, from creation
// by the class factory to closing. The fixture gives each test a fresh control, and helpers build
// and read the byte streams that persistence uses. Simulated servers stand in for the device where
// a connection is needed, and recording sinks and a container site note what the control calls
// back. Ownership follows COM rules throughout: whoever receives a string, interface or descriptor
// releases it, and TempBstr does so for string arguments once the call is over.
struct TempBstr {
  BSTR text;
  explicit TempBstr(const char* s) : text(BstrFromText(s)) {}
  ~TempBstr() { SysFreeString(text); }
  operator BSTR() const { return text; }
};

// Holds one control and its main interface for the length of a test. Sites and sinks that a test
// creates as locals are gone before TearDown runs, so the test itself must disconnect them.
class ContainerTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs.
  void SetUp() override {
    // No sound card in the test machine: the wave output plays into nothing.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(CreateThroughFactory(control_), S_OK);
    qtr_ = control_.As<IZelVSQTR>(IID_IZelVSQTR);
    ASSERT_TRUE(qtr_);
  }
  void TearDown() override {
    // Closing comes before the site is taken away, so that the control can still reach its site
    // while it shuts down.
    if (auto ole = control_.As<IOleObject>(IID_IOleObject)) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
    }
  }
  // Reaches the implementation behind the interface. The cast holds only because the control lives
  // in this process, with no proxy in between.
  ZelVSQTR& impl() { return *static_cast<ZelVSQTR*>(qtr_.Get()); }

  // A memory stream holding `bytes`, positioned at its start.
  static ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    // With no bytes this is an empty stream, which the save test then writes into.
    ComPtr<IStream> stream;
    CreateMemoryStream(bytes.data(), static_cast<ULONG>(bytes.size()), stream.Receive());
    return stream;
  }
  // Returns the whole stream wherever its position was, and leaves the position at the end. A
  // caller that wants to load from the stream afterwards must seek back first.
  static std::vector<BYTE> BytesOf(IStream* stream) {
    // The size comes from Stat; STATFLAG_NONAME asks for no name, so there is no string to free.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  }
  // Builds the saved form by hand, so that the tests do not check the control's format against its
  // own code: a 4-byte version, the two extents of 4 bytes each, a 2-byte variant type and then
  // the value. With a 2-byte value that makes 4 + 4 + 4 + 2 + 2 = 16 bytes.
  static std::vector<BYTE> State(std::uint32_t version, LONG cx, LONG cy, VARTYPE vt,
                                 std::vector<BYTE> value) {
    std::vector<BYTE> bytes(12);
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, &cx, 4);
    std::memcpy(bytes.data() + 8, &cy, 4);
    // The type goes low byte first, so VT_I2, which is 2, becomes 02 00.
    bytes.push_back(static_cast<BYTE>(vt));
    bytes.push_back(static_cast<BYTE>(vt >> 8));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
  }
  short TimeOut() {
    short value = 0;
    qtr_->get_TimeOut(&value);
    return value;
  }
  // OLE extents are in hundredths of a millimetre, so the 5080 that the tests expect by default is
  // 50.8 mm, or two inches.
  SIZEL Extent() {
    SIZEL size{};
    control_.As<IOleObject>(IID_IOleObject)->GetExtent(DVASPECT_CONTENT, &size);
    return size;
  }

  // Declared before qtr_ and therefore destroyed after it, so the interface reference is given up
  // while its owner still exists.
  EmbeddedControl control_;
  ComPtr<IZelVSQTR> qtr_;
};

// ---- events ---------------------------------------------------------------------

// A sink that answers for IDispatch only, not for the event interface.
class PlainDispatchSink final : public kit::test::TestDispatch<IDispatch> {
 public:
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return S_OK;
  }
};

TEST_F(ContainerTest, SinksReceiveTheErrorOfASecondConnect) {
  emulator::Options options;
  // A loopback address of its own keeps this server apart from others on the same machine; the
  // same text is later passed to Connect.
  options.bind = kit::test::unique_loopback_address();
  emulator::Server server(options);
  server.Start();

  auto container = control_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IZelVSQTREvents, point.Receive()), S_OK);
  // The event interface is itself a dispatch interface, but asking for plain IDispatch must not
  // find its connection point.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, ComPtr<IConnectionPoint>().Receive()),
            CONNECT_E_NOCONNECTION);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IZelVSQTREvents);

  PlainDispatchSink plain;
  // Starts at 7 so that the zero below proves Advise writes the cookie even when it refuses the
  // sink.
  DWORD refused = 7;
  EXPECT_EQ(point->Advise(&plain, &refused), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(refused, 0u);

  // The sinks are reference counted. The test owns the reference from new and gives it up with
  // Release at the end, so they must not be deleted.
  auto* first = new RecordingSink;
  auto* second = new RecordingSink;
  DWORD first_cookie = 0, second_cookie = 0;
  ASSERT_EQ(point->Advise(first, &first_cookie), S_OK);
  ASSERT_EQ(point->Advise(second, &second_cookie), S_OK);
  EXPECT_NE(first_cookie, second_cookie);

  ASSERT_EQ(qtr_->Connect(TempBstr(options.bind.c_str()), TempBstr("admin"), TempBstr("admin")),
            S_OK)
      << ::testing::PrintToString(first->ErrorCodes());
  // S_FALSE counts as success for SUCCEEDED, so only an exact comparison tells a repeated Connect
  // from the first one.
  EXPECT_EQ(qtr_->Connect(TempBstr(options.bind.c_str()), TempBstr("admin"), TempBstr("admin")),
            S_FALSE);
  const RecordedEvent expected{DISPID_ZELVS_ERROR, 1041, "Initialize connection successfully!", ""};
  // Both sinks must have received the event, so the connection point has to call each of them and
  // not just the latest.
  for (RecordingSink* sink : {first, second}) {
    const auto events = sink->Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), expected);
  }
  // A cookie is good for one Unadvise; the second attempt with it finds no connection.
  EXPECT_EQ(point->Unadvise(first_cookie), S_OK);
  EXPECT_EQ(point->Unadvise(first_cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(qtr_->Disconnect(), S_OK);
  EXPECT_EQ(point->Unadvise(second_cookie), S_OK);
  first->Release();
  second->Release();
}

// ---- dispatch by name -------------------------------------------------------------

HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result) {
  // Goes through the name lookup first, as a script host does, so a missing name returns the
  // lookup's error without any call being made.
  DISPID dispid = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr)) return hr;
  // DISPPARAMS holds arguments last to first, so a caller with several must pass them reversed. No
  // argument is named, which makes this helper fit for reads and methods but not for property
  // puts, as those need DISPID_PROPERTYPUT.
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  EXCEPINFO info{};
  hr =
      object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
  // The structure was zeroed and SysFreeString accepts null, so this is right whether or not the
  // call filled in the strings.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  // DISP_E_EXCEPTION says only that the object raised an error; scode carries which one, so that
  // is handed on.
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

// A short owns no memory, so the variant can be copied into argument lists and dropped without
// VariantClear.
VARIANT ShortArg(short value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

TEST_F(ContainerTest, EveryConfigurationObjectAnswersThroughDispatchByName) {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  emulator::Server server(options);
  server.Start();
  ASSERT_EQ(qtr_->Connect(TempBstr(options.bind.c_str()), TempBstr("admin"), TempBstr("admin")),
            S_OK);
  // The simulated server leaves a snapshot request unanswered: the
  // exchange's wait need not be the default ten seconds.
  ASSERT_EQ(qtr_->put_TimeOut(1000), S_OK);

  // One read of each object, the way a script host would make it. The
  // channel objects' members are looked up by name only: their calls open
  // channels of their own.
  struct Call {
    const char16_t* object;
    const char16_t* member;
    std::vector<VARIANT> args;
    VARTYPE result;  // VT_EMPTY: name lookup only
    WORD flags = DISPATCH_PROPERTYGET;
  };
  // Indexed properties get index 0 as their argument. CaptureIFrame is the one entry called as a
  // method, so it overrides the default flags.
  const Call calls[] = {
      {u"Base", u"Resolution", {}, VT_I4},
      {u"Log", u"Count", {}, VT_I2},
      {u"System", u"Name", {}, VT_BSTR},
      {u"SMTP", u"MailServer", {ShortArg(0)}, VT_BSTR},
      {u"User", u"MaxViewerCount", {}, VT_I2},
      {u"RS485", u"BaudRate", {}, VT_EMPTY},
      {u"EmbededMotionDetection", u"Sensitivity", {}, VT_I2},
      {u"SNTP", u"Zone", {}, VT_I2},
      {u"FTP", u"Port", {ShortArg(0)}, VT_I2},
      {u"Net", u"IP", {}, VT_BSTR},
      {u"EventChannel", u"Disconnect", {}, VT_EMPTY},
      {u"PTZ", u"Control", {}, VT_EMPTY},
      {u"GPIO", u"Value", {ShortArg(0)}, VT_I2},
      {u"PPPOE", u"MTU", {}, VT_I2},
      {u"Utility", u"CaptureIFrame", {}, VT_I4, DISPATCH_METHOD},
  };
  for (const Call& call : calls) {
    // The trace needs narrow text. Each char16_t is cut to a char, which is lossless because the
    // names are plain ASCII.
    SCOPED_TRACE(
        std::string(call.object, call.object + std::char_traits<char16_t>::length(call.object)));
    VARIANT object;
    VariantInit(&object);
    // The object arrives as a variant that holds a reference, so object.pdispVal may be used until
    // VariantClear at the end of the loop.
    ASSERT_EQ(InvokeByName(qtr_.Get(), call.object, DISPATCH_PROPERTYGET, {}, &object), S_OK);
    ASSERT_EQ(object.vt, VT_DISPATCH);
    ASSERT_NE(object.pdispVal, nullptr);
    if (call.result == VT_EMPTY) {
      DISPID dispid = DISPID_UNKNOWN;
      LPOLESTR names[] = {const_cast<LPOLESTR>(call.member)};
      EXPECT_EQ(object.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
      EXPECT_NE(dispid, DISPID_UNKNOWN);
    } else {
      // The type is compared as well as the status, since a script sees the variant's type.
      // VariantClear then frees the text of string results.
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(InvokeByName(object.pdispVal, call.member, call.flags, call.args, &result), S_OK);
      EXPECT_EQ(result.vt, call.result);
      VariantClear(&result);
    }
    VariantClear(&object);
  }
  EXPECT_EQ(qtr_->Disconnect(), S_OK);
}

// ---- persistence ----------------------------------------------------------------

TEST_F(ContainerTest, SavesSixteenBytesAndLoadsThemBack) {
  auto persist = control_.As<IPersistStreamInit>(IID_IPersistStreamInit);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ZelVSQTR);
  ULARGE_INTEGER size{};
  EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 16u);

  // These values and the 2500 below differ from the defaults 5080 and 10000, so a load that did
  // nothing could not pass.
  SIZEL extent{7000, 3000};
  ASSERT_EQ(control_.As<IOleObject>(IID_IOleObject)->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  ASSERT_EQ(qtr_->put_TimeOut(2500), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  auto stream = StreamOf({});
  // The second argument asks Save to clear the dirty flag, which the next check confirms.
  ASSERT_EQ(persist->Save(stream.Get(), 1), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // 2500 is 0x09C4, stored low byte first as C4 09.
  EXPECT_EQ(BytesOf(stream.Get()), State(768, 7000, 3000, VT_I2, {0xC4, 0x09}));

  // A second control, as a container that reopens its document.
  EmbeddedControl other;
  ASSERT_EQ(CreateThroughFactory(other), S_OK);
  auto other_persist = other.As<IPersistStreamInit>(IID_IPersistStreamInit);
  // A new control counts as dirty because its state has been saved nowhere; the Load below
  // replaces that state and clears the flag.
  ASSERT_EQ(other_persist->InitNew(), S_OK);
  EXPECT_EQ(other_persist->IsDirty(), S_OK);
  // BytesOf left the position at the end, where Load would find nothing to read.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(other_persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(other_persist->IsDirty(), S_FALSE);
  SIZEL loaded{};
  other.As<IOleObject>(IID_IOleObject)->GetExtent(DVASPECT_CONTENT, &loaded);
  EXPECT_EQ(loaded.cx, 7000);
  EXPECT_EQ(loaded.cy, 3000);
  short timeout = 0;
  other.As<IZelVSQTR>(IID_IZelVSQTR)->get_TimeOut(&timeout);
  EXPECT_EQ(timeout, 2500);
}

TEST_F(ContainerTest, LoadRefusesNewerFormatsAndOutOfRangeTimeOuts) {
  auto persist = control_.As<IPersistStreamInit>(IID_IPersistStreamInit);
  auto* sink = new RecordingSink;
  ASSERT_EQ(sink->Advise(qtr_.Get()), S_OK);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT result;
    short timeout;  // after the load
    LONG cx;
    std::vector<short> errors;
  };
  // All rows run on one control in this order, so a refused load must leave what the last good one
  // set: 10000 and 5080 at first, then 32 and 300 for the final row. The extent precedes TimeOut
  // in the stream, so it must not be applied before TimeOut has been accepted. 30001 is 0x7531,
  // stored as 31 75, and the last value is 65536, too large for a short. Error 1026 is reported
  // for the range refusals but not for the overflow.
  const Case cases[] = {
      {"newer version", State(769, 100, 100, VT_I2, {0x10, 0x00}), E_FAIL, 10000, 5080, {}},
      {"TimeOut 30001",
       State(768, 100, 100, VT_I2, {0x31, 0x75}),
       E_INVALIDARG,
       10000,
       5080,
       {1026}},
      {"TimeOut -1", State(768, 100, 100, VT_I2, {0xFF, 0xFF}), E_INVALIDARG, 10000, 5080, {1026}},
      {"short stream", State(768, 100, 100, VT_I2, {0x10}), E_FAIL, 10000, 5080, {}},
      {"older version", State(767, 200, 100, VT_I2, {0x10, 0x00}), S_OK, 16, 200, {}},
      {"stored as a long",
       State(768, 300, 100, VT_I4, {0x20, 0x00, 0x00, 0x00}),
       S_OK,
       32,
       300,
       {}},
      {"long out of range",
       State(768, 400, 100, VT_I4, {0x00, 0x00, 0x01, 0x00}),
       DISP_E_OVERFLOW,
       32,
       300,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous row's events, so that errors holds only what this load reported.
    sink->Clear();
    auto stream = StreamOf(c.bytes);
    EXPECT_EQ(persist->Load(stream.Get()), c.result);
    EXPECT_EQ(TimeOut(), c.timeout);
    EXPECT_EQ(Extent().cx, c.cx);
    EXPECT_EQ(sink->ErrorCodes(), c.errors);
  }
  // The sink disconnects from the control before the test gives up its own reference.
  sink->Unadvise();
  sink->Release();
}

TEST_F(ContainerTest, StoragePersistenceUsesTheContentsStream) {
  auto persist = control_.As<IPersistStorage>(IID_IPersistStorage);
  ASSERT_EQ(qtr_->put_TimeOut(77), S_OK);
  ComPtr<IStorage> memory;
  ASSERT_EQ(CreateMemoryStorage(memory.Receive()), S_OK);
  ComPtr<IStorage> folder;
  ASSERT_EQ(CreateDirectoryStorage("document", folder.Receive()), S_OK);
  // The same steps run on a storage in memory and on one backed by a directory, and both must hold
  // identical bytes.
  for (IStorage* storage : {memory.Get(), folder.Get()}) {
    // InitNew leaves the TimeOut alone: the value set earlier, 77, is what Save writes next.
    ASSERT_EQ(persist->InitNew(storage), S_OK);
    ASSERT_EQ(persist->Save(storage, 1), S_OK);
    // Null tells the control that it keeps the storage it already has, which ends the save and
    // lets it use that storage again.
    EXPECT_EQ(persist->SaveCompleted(nullptr), S_OK);
    ComPtr<IStream> contents;
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  contents.Receive()),
              S_OK);
    EXPECT_EQ(BytesOf(contents.Get()), State(768, 5080, 5080, VT_I2, {77, 0}));
    // The stream was opened for exclusive use, so it is let go before Load opens it again.
    contents.Reset();
    // Overwrites the value in the control, so the 77 read afterwards can only come from the
    // storage.
    ASSERT_EQ(qtr_->put_TimeOut(1), S_OK);
    ASSERT_EQ(persist->Load(storage), S_OK);
    EXPECT_EQ(TimeOut(), 77);
  }
  // A storage without the stream, and stream names that would leave the folder.
  ComPtr<IStorage> empty;
  ASSERT_EQ(CreateMemoryStorage(empty.Receive()), S_OK);
  EXPECT_EQ(persist->Load(empty.Get()), STG_E_FILENOTFOUND);
  ComPtr<IStream> escaped;
  for (const char16_t* name : {u"../Contents", u"..", u"a/b", u""})
    EXPECT_EQ(folder->CreateStream(name, STGM_CREATE, 0, 0, escaped.Receive()), STG_E_INVALIDNAME);
}

// ---- embedding and the window -------------------------------------------------------

TEST_F(ContainerTest, ActivatesInPlaceInTheContainersWindowAndFollowsItsPlace) {
  auto ole = control_.As<IOleObject>(IID_IOleObject);
  SIZEL extent{};
  EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent.cx, 5080);
  EXPECT_EQ(extent.cy, 5080);
  DWORD status = 0;
  EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, 131473u);

  ContainerSite site;
  // This rectangle is left, top, right and bottom, while the window rectangles below are position
  // and size: 360 - 8 = 352 wide and 304 - 16 = 288 high.
  site.place = {8, 16, 360, 304};
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, 0, nullptr), S_OK);
  // The exact list also shows that in-place activation alone does not make the control UI active.
  EXPECT_EQ(site.Calls(), (std::vector<std::string>{"OnInPlaceActivate", "ShowObject"}));
  auto* video = impl().window().video_window();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->class_name(), "SysAnimate32");
  // Placed relative to the control's own window, hence the origin 0, 0; the control's window
  // carries the offset 8, 16.
  EXPECT_EQ(video->GetWindowRect(), (kit::platform::Rect{0, 0, 352, 288}));
  EXPECT_EQ(impl().window().control_window()->GetWindowRect(),
            (kit::platform::Rect{8, 16, 352, 288}));

  auto in_place = control_.As<IOleInPlaceObject>(IID_IOleInPlaceObject);
  // New rectangles must reach the inner video window too, not only the control's window.
  const RECT resized{0, 0, 640, 480};
  ASSERT_EQ(in_place->SetObjectRects(&resized, &resized), S_OK);
  EXPECT_EQ(video->GetWindowRect(), (kit::platform::Rect{0, 0, 640, 480}));
  EXPECT_EQ(in_place->SetObjectRects(nullptr, nullptr), E_POINTER);

  // The control is already active in place, so this adds a single call and does not repeat the
  // earlier two.
  ASSERT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, 0, 0, nullptr), S_OK);
  EXPECT_EQ(site.Calls().back(), "OnUIActivate");
  ASSERT_EQ(in_place->InPlaceDeactivate(), S_OK);
  // Deactivation undoes the states in reverse, the UI first and then the place in the container.
  EXPECT_EQ(site.Calls(),
            (std::vector<std::string>{"OnInPlaceActivate", "ShowObject", "OnUIActivate",
                                      "OnUIDeactivate", "OnInPlaceDeactivate"}));
  EXPECT_EQ(impl().window().video_window(), nullptr);
  HWND window = 1;
  EXPECT_EQ(in_place->GetWindow(&window), E_FAIL);

  // A site that does not allow in-place activation gets no window.
  site.allow_in_place = false;
  // The refusal has to come before any window is created, as the null control window afterwards
  // shows.
  EXPECT_EQ(ole->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, 0, nullptr), E_FAIL);
  EXPECT_EQ(impl().window().control_window(), nullptr);
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
  // The site is a local variable, so a reference still held by the control would dangle after this
  // test.
  EXPECT_EQ(site.references(), 0);
}

TEST_F(ContainerTest, QuickActivateConnectsTheEventSinkAndTheViewSink) {
  auto quick = control_.As<IQuickActivate>(IID_IQuickActivate);
  ContainerSite site;
  auto* sink = new RecordingSink;
  // Both structures start zeroed, so members left unset read as absent, and each states its size
  // in cbSize before the call.
  QACONTAINER container{};
  container.cbSize = sizeof container;
  container.pClientSite = &site;
  container.pAdviseSink = &site;
  container.pUnkEventSink = sink;
  QACONTROL answer{};
  answer.cbSize = sizeof answer;
  ASSERT_EQ(quick->QuickActivate(&container, &answer), S_OK);
  EXPECT_EQ(answer.dwMiscStatus, 131473u);
  // A nonzero cookie means the event sink was connected; it is also what ends that connection
  // further down.
  EXPECT_NE(answer.dwEventCookie, 0u);
  // An out-of-range value is a simple way to make the control fire an event, which proves that the
  // sink really listens.
  EXPECT_EQ(qtr_->put_TimeOut(-5), E_INVALIDARG);
  EXPECT_EQ(sink->ErrorCodes(), (std::vector<short>{1026}));

  SIZEL size{1000, 2000};
  EXPECT_EQ(quick->SetContentExtent(&size), S_OK);
  SIZEL read{};
  EXPECT_EQ(quick->GetContentExtent(&read), S_OK);
  EXPECT_EQ(read.cy, 2000);

  auto view = control_.As<IViewObjectEx>(IID_IViewObjectEx);
  DWORD aspects = 0;
  ComPtr<IAdviseSink> view_sink;
  EXPECT_EQ(view->GetAdvise(&aspects, nullptr, view_sink.Receive()), S_OK);
  EXPECT_EQ(view_sink.Get(), static_cast<IAdviseSink*>(&site));
  // This pointer holds a reference to the site, which would otherwise spoil the final count.
  view_sink.Reset();
  ComPtr<IConnectionPoint> point;
  control_.As<IConnectionPointContainer>(IID_IConnectionPointContainer)
      ->FindConnectionPoint(DIID__IZelVSQTREvents, point.Receive());
  EXPECT_EQ(point->Unadvise(answer.dwEventCookie), S_OK);
  sink->Release();
  control_.As<IOleObject>(IID_IOleObject)->SetClientSite(nullptr);
  // The control holds the site twice, as client site and as view sink, and each has to be cleared
  // separately before the count can reach zero.
  view->SetAdvise(0, 0, nullptr);
  EXPECT_EQ(site.references(), 0);
}

TEST_F(ContainerTest, InterfacesWithNothingToOfferGiveTheOrdinaryAnswers) {
  auto errors = control_.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IZelVSQTR), S_OK);
  // Rich error information is offered for the main interface alone, so even its base IDispatch
  // gets S_FALSE.
  for (const IID* iid : {&IID_IDispatch, &IID_IZelVSBase, &IID_IOleObject, &IID_IUnknown})
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*iid), S_FALSE);

  // Filled with a junk count and pointer, so the zero and null below prove that GetPages writes
  // both. The pointer is never followed.
  CAUUID pages{5, reinterpret_cast<GUID*>(8)};
  EXPECT_EQ(control_.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages)->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 0u);
  EXPECT_EQ(pages.pElems, nullptr);

  auto info = control_.As<IProvideClassInfo2>(IID_IProvideClassInfo2);
  GUID source{};
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, DIID__IZelVSQTREvents);
  EXPECT_EQ(info->GetGUID(2, &source), E_INVALIDARG);

  auto view = control_.As<IViewObjectEx>(IID_IViewObjectEx);
  const RECT bounds{0, 0, 100, 100};
  // Drawing without any device context must still succeed.
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr,
                       nullptr, 0),
            S_OK);
  DWORD hit = 9;
  EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{50, 50}, 0, &hit), S_OK);
  EXPECT_EQ(hit, HITRESULT_HIT);
  // x = 150 lies beyond the right edge at 100. A miss is still a successful call, and the answer
  // is in hit.
  EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{150, 50}, 0, &hit), S_OK);
  EXPECT_EQ(hit, HITRESULT_OUTSIDE);
  SIZEL size{};
  EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, 5080);

  auto data = control_.As<IDataObject>(IID_IDataObject);
  FORMATETC format{1, nullptr, DVASPECT_CONTENT, -1, 1};
  STGMEDIUM medium{};
  // GetData and QueryGetData must agree, so that a container that asks first gets the same answer
  // as one that just tries.
  EXPECT_EQ(data->GetData(&format, &medium), DV_E_FORMATETC);
  EXPECT_EQ(data->QueryGetData(&format), DV_E_FORMATETC);
  DWORD connection = 0;
  EXPECT_EQ(data->DAdvise(&format, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);

  auto ole = control_.As<IOleObject>(IID_IOleObject);
  EXPECT_EQ(ole->EnumVerbs(nullptr), OLEOBJ_E_NOVERBS);
  EXPECT_EQ(ole->GetExtent(DVASPECT_ICON, &size), DV_E_DVASPECT);
  auto windowless = control_.As<IOleInPlaceObjectWindowless>(IID_IOleInPlaceObjectWindowless);
  LRESULT result = 1;
  EXPECT_EQ(windowless->OnWindowMessage(0, 0, 0, &result), S_FALSE);
  // The accelerator count starts at 3, so the zero below shows that the control filled it in.
  CONTROLINFO control_info{sizeof(CONTROLINFO), nullptr, 3, 1};
  EXPECT_EQ(control_.As<IOleControl>(IID_IOleControl)->GetControlInfo(&control_info), S_OK);
  EXPECT_EQ(control_info.cAccel, 0);
}

// ---- type information --------------------------------------------------------------

std::string Text(BSTR text) {
  // Takes over the string: the text is copied first and the BSTR freed, so the caller must not use
  // it again.
  std::string out = TextFromBstr(text);
  SysFreeString(text);
  return out;
}

TEST_F(ContainerTest, TypeInformationDescribesTheClassAndItsInterfaces) {
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(control_.As<IProvideClassInfo>(IID_IProvideClassInfo)->GetClassInfo(coclass.Receive()),
            S_OK);
  // One pointer serves several descriptors in turn. Each must go back to the type information it
  // came from before the pointer is reused.
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, CLSID_ZelVSQTR);
  EXPECT_EQ(attr->cImplTypes, 2);
  coclass->ReleaseTypeAttr(attr);
  BSTR name = nullptr;
  ASSERT_EQ(coclass->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "ZelVSQTR");

  // The default interface and the default source.
  const std::pair<UINT, const char*> implemented[] = {{0, "IZelVSQTR"}, {1, "_IZelVSQTREvents"}};
  for (const auto& [index, expected] : implemented) {
    HREFTYPE ref = 0;
    // A class names its interfaces by reference handles, so getting at one takes two steps: the
    // handle for the index, then the type information for the handle.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(index, &ref), S_OK);
    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, itf.Receive()), S_OK);
    ASSERT_EQ(itf->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), expected);
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(index, &flags), S_OK);
    EXPECT_EQ(flags,
              index == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  }

  // Through the control's IDispatch: the dual interface, its members, and a
  // call made through the type information.
  UINT count = 0;
  EXPECT_EQ(qtr_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> dual;
  ASSERT_EQ(qtr_->GetTypeInfo(0, 0, dual.Receive()), S_OK);
  ASSERT_EQ(dual->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IZelVSQTR);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  // Copied because the attribute block is gone after the release, while the loop still needs the
  // count.
  const WORD functions = attr->cFuncs;
  dual->ReleaseTypeAttr(attr);
  bool saw_connect = false;
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_EQ(dual->GetFuncDesc(i, &func), S_OK);
    // Four entries hold Connect's name and its three parameters. For a longer signature GetNames
    // fills in the first four only.
    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(dual->GetNames(func->memid, names, 4, &got), S_OK);
    if (TextFromBstr(names[0]) == "Connect") {
      saw_connect = true;
      EXPECT_EQ(func->memid, 3);
      EXPECT_EQ(func->cParams, 3);
      EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
      EXPECT_EQ(TextFromBstr(names[1]), "bstrIPAddress");
    }
    // Each name returned is a separate string owned by the caller, so all of them are freed, not
    // only those compared.
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    dual->ReleaseFuncDesc(func);
  }
  EXPECT_TRUE(saw_connect);
  MEMBERID memid = 0;
  // The lower-case spelling must find TimeOut, because names in type information are matched
  // without regard to case.
  LPOLESTR timeout_name[] = {const_cast<LPOLESTR>(u"timeout")};
  ASSERT_EQ(dual->GetIDsOfNames(timeout_name, 1, &memid), S_OK);
  EXPECT_EQ(memid, 7);
  VARIANT value = ShortArg(4321);
  // A property put passes its new value as an argument named DISPID_PROPERTYPUT, hence one
  // argument and one name in params.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  // Invoke calls straight into the object's method table, so the pointer must be of exactly the
  // interface that this type information describes.
  EXPECT_EQ(dual->Invoke(static_cast<IZelVSQTR*>(qtr_.Get()), 7, DISPATCH_PROPERTYPUT, &params,
                         nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(TimeOut(), 4321);

  // The library and an enumeration in it.
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(dual->GetContainingTypeLib(library.Receive(), &index), S_OK);
  TLIBATTR* lib_attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr->guid, LIBID_VISTRELLib);
  EXPECT_EQ(lib_attr->lcid, 0x0409u);
  EXPECT_EQ(lib_attr->wMajorVerNum, 1);
  library->ReleaseTLibAttr(lib_attr);
  // That makes 38 entries, so the last one, fetched below, has index 37.
  EXPECT_EQ(library->GetTypeInfoCount(), 17u + 1u + 20u);
  BSTR help = nullptr;
  ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "VISTRELLib");
  EXPECT_EQ(Text(help), "Zelmark Vistrel QTR Version");
  ComPtr<ITypeInfo> last;
  ASSERT_EQ(library->GetTypeInfo(library->GetTypeInfoCount() - 1, last.Receive()), S_OK);
  ASSERT_EQ(last->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_ENUM);
  const WORD constants = attr->cVars;
  last->ReleaseTypeAttr(attr);
  // Must hold before the third constant, index 2, is asked for.
  ASSERT_EQ(constants, 3);
  VARDESC* var = nullptr;
  ASSERT_EQ(last->GetVarDesc(2, &var), S_OK);
  EXPECT_EQ(var->varkind, VAR_CONST);
  // The value belongs to the descriptor and has to be read before ReleaseVarDesc.
  EXPECT_EQ(var->lpvarValue->lVal, 2);
  BSTR constant = nullptr;
  UINT got = 0;
  ASSERT_EQ(last->GetNames(var->memid, &constant, 1, &got), S_OK);
  EXPECT_EQ(Text(constant), "zelUtilityFAIL");
  last->ReleaseVarDesc(var);
}

// A setting's accepted range reaches clients as its property's documentation,
// the same range the setter enforces.
TEST_F(ContainerTest, TypeInformationDocumentsTheRangesSettingsAccept) {
  ComPtr<ITypeInfo> dual;
  ASSERT_EQ(qtr_->GetTypeInfo(0, 0, dual.Receive()), S_OK);
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(dual->GetContainingTypeLib(library.Receive(), &index), S_OK);
  struct Case {
    const IID* itf;
    MEMBERID property;
    const char* doc;  // null: no range documented
  };
  // The pairs of interface and member id are looked up in the library, so no configuration object
  // is created. The null row makes sure that a property without a numeric range documents none.
  const Case cases[] = {
      {&IID_IZelVSBase, 9, "range 1..30"},      // FrameRate
      {&IID_IZelVSBase, 4, "range 0..255"},     // Brightness
      {&IID_IZelVSBase, 1, nullptr},            // Resolution: an enumeration
      {&IID_IZelVSPPPOE, 4, "range 30..1492"},  // MTU
      {&IID_IZelVSRS485, 6, "range 1..32767"},  // TCPPort
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.itf, info.Receive()), S_OK);
    BSTR doc = nullptr;
    ASSERT_EQ(info->GetDocumentation(c.property, nullptr, &doc, nullptr, nullptr), S_OK);
    if (c.doc == nullptr) {
      EXPECT_EQ(doc, nullptr);
      // Does nothing for the expected null, and frees the text if the check above failed.
      SysFreeString(doc);
    } else {
      EXPECT_EQ(Text(doc), c.doc);
    }
  }
}

}  // namespace
}  // namespace vistrel::test
