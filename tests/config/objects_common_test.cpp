// What every configuration object does the same way: interfaces, links,
// the connection check, and IDispatch against a server.
#include <gtest/gtest.h>

#include <string>

#include "channels/event_channel_config.h"
#include "channels/ptz_ctl.h"
#include "channels/rs485_config.h"
#include "command_line_peer.h"
#include "core/module_count.h"
#include "objects_fixture.h"

namespace config_test {
namespace {

// `foreign` is an interface the object must refuse (the RS485 object
// persists its properties, so it answers IPersistStreamInit).
template <class Obj>
void expect_com_identity(Obj* object, REFIID own, REFIID foreign = IID_IPersistStreamInit) {
  // Works on one object at a time and has to leave its reference count where it found it, at one,
  // because the callers go on using the object and release it themselves.
  void* unknown = nullptr;
  void* dispatch = nullptr;
  void* itself = nullptr;
  // The three lookups are ASSERTs since the lines below call through the pointers they fill. A
  // failure leaves only this helper, so the calling test still goes on to its own Release calls.
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  ASSERT_EQ(object->QueryInterface(own, &itself), S_OK);
  // COM asks for one IUnknown pointer per object. These objects go further and give the same
  // address for all three interfaces, which is also what lets the void pointers be cast to
  // IUnknown below.
  EXPECT_EQ(unknown, dispatch);
  EXPECT_EQ(dispatch, itself);
  // Starts out non-null, so the null check two lines down shows that the refusing QueryInterface
  // cleared it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(foreign, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->QueryInterface(own, nullptr), E_POINTER);
  // S_FALSE is a success code as well, so the two answers are compared exactly; a SUCCEEDED test
  // could not tell them apart.
  EXPECT_EQ(object->InterfaceSupportsErrorInfo(own), S_OK);
  EXPECT_EQ(object->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  // Three references handed out above, one held since creation; each goes
  // back through the pointer it came with.
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 3u);
  EXPECT_EQ(static_cast<IUnknown*>(dispatch)->Release(), 2u);
  // The count goes 2, 3, 2, 1 from here. This pair shows that AddRef and Release answer with the
  // new count, and the last Release leaves the creation reference.
  EXPECT_EQ(static_cast<IUnknown*>(itself)->AddRef(), 3u);
  EXPECT_EQ(static_cast<IUnknown*>(itself)->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(itself)->Release(), 1u);
}

TEST(ConfigObjects, AnswerTheirOwnInterfaceIDispatchAndIUnknownOnly) {
  // The count is taken first and compared as a difference, so objects that other code keeps alive
  // do not matter.
  const long before = vistrel::module_count();
  {
    // The inner block ends the life of these objects before the last check; their destructor gives
    // back the one reference each still has.
    Objects objects;
    EXPECT_EQ(vistrel::module_count(), before + 12);
    expect_com_identity(objects.base, IID_IZelVSBase);
    expect_com_identity(objects.emd, IID_IZelVSEmbeddedMotionDection);
    expect_com_identity(objects.gpio, IID_IZelVSGPIO);
    expect_com_identity(objects.utility, IID_IZelVSUtility);
    expect_com_identity(objects.net, IID_IZelVSNet);
    expect_com_identity(objects.pppoe, IID_IZelVSPPPOE);
    expect_com_identity(objects.smtp, IID_IZelVSSMTP);
    expect_com_identity(objects.sntp, IID_IZelVSSNTP);
    expect_com_identity(objects.ftp, IID_IZelVSFTP);
    expect_com_identity(objects.system, IID_IZelVSSystem);
    expect_com_identity(objects.log, IID_IZelVSLOG);
    expect_com_identity(objects.user, IID_IZelVSUser);

    // These three are not part of Objects, so the test owns their creation reference and must
    // release each one by hand.
    auto* events = new vistrel::channels::ZelVSEventChannelConfig;
    auto* rs485 = new vistrel::channels::ZelVSRS485Config;
    auto* ptz = new vistrel::channels::ZelVSPTZCtl;
    expect_com_identity(events, IID_IZelVSEventChannel);
    expect_com_identity(rs485, IID_IZelVSRS485, IID_IStream);
    expect_com_identity(ptz, IID_IZelVSPTZ);
    events->Release();
    rs485->Release();
    ptz->Release();
  }
  // Each object counted toward the library's count while it lived.
  EXPECT_EQ(vistrel::module_count(), before);
}

// The members that follow the interface reach the object's own code through
// the interface pointer: the vtable goes on past the dispatch members.
TEST(ConfigObjects, ExtraMembersFollowInterfaceSupportsErrorInfo) {
  // Declared before the objects, as are the client and the control in the fixture: destruction
  // runs backwards, so the objects go before what they are linked to.
  FakeControl control;
  control.connected = false;
  vistrel::CommandLineClient client;
  Objects objects;
  objects.link(&control, &client);
  // The calls go through interface pointers on purpose. Called on the concrete class, they would
  // not show that the vtable slots line up with the interface.
  IZelVSGPIO* gpio = objects.gpio;
  IZelVSNet* net = objects.net;
  EXPECT_EQ(gpio->InterfaceSupportsErrorInfo(IID_IZelVSGPIO), S_OK);
  EXPECT_EQ(net->InterfaceSupportsErrorInfo(IID_IZelVSNet), S_OK);
  EXPECT_EQ(gpio->put_Direction(0, zelGPIOInput), E_FAIL);
  EXPECT_EQ(net->put_MacAddress(nullptr), E_POINTER);
  // put_Direction reports 2050 for the missing connection. put_MacAddress reports 1026, so it
  // looks at its null argument before the connection.
  EXPECT_EQ(control.codes(), (std::vector<short>{2050, 1026}));
}

TEST(ConfigObjects, AnUnlinkedObjectRefusesEveryCommand) {
  FakeControl control;
  Objects objects;
  short value = 0;
  EXPECT_EQ(objects.base->get_Brightness(&value), E_POINTER);  // no links at all: nobody to tell
  // With a control but no client the calls still fail with E_POINTER, but now there is someone to
  // report to.
  objects.link(&control, nullptr);
  EXPECT_EQ(objects.base->get_Brightness(&value), E_POINTER);
  EXPECT_EQ(objects.system->Restart(), E_POINTER);
  EXPECT_EQ(objects.user->get_LiveViewerCount(nullptr), E_POINTER);  // links come first
  // Four calls but three codes, as the first one had no control. The null argument of the last
  // call gives 1027 and not 1026, which proves the order of the checks.
  EXPECT_EQ(control.codes(), (std::vector<short>{1027, 1027, 1027}));
}

// While the control is not connected no member connects to the server.
TEST(ConfigObjects, EveryMemberNeedsTheConnection) {
  kit::test::CommandLinePeer server;
  ConfiguredControl c(server.Address());
  // Cleared after the objects were linked, so the members have to ask the control at the time of
  // the call.
  c.control.connected = false;
  Objects& o = c.objects;
  short number = 0;
  VARIANT_BOOL flag = 0;
  BSTR text = nullptr;
  // A valid text, so that put_User can fail only for the missing connection and not for its
  // argument.
  BSTR value = SysAllocString(u"x");
  ZelVSCBR cbr;
  ZelVSUtilityResponse response;
  ZelVSPPPOEState state;
  // A braced list is evaluated from left to right, so the calls run in the order written.
  const HRESULT results[] = {
      o.base->get_Brightness(&number),
      o.base->put_AudioEnabled(VARIANT_TRUE),
      o.base->get_CBR(nullptr),  // the connection is checked before this pointer
      o.base->get_CBR(&cbr),
      o.emd->get_Enabled(&flag),
      o.gpio->get_Value(3, &number),
      o.utility->SnapShot(&response),
      o.net->get_IP(&text),
      o.net->ClearDNS(),
      o.pppoe->get_State(&state),
      o.smtp->put_User(zelMailServer0, value),
      o.sntp->get_Zone(&number),
      o.ftp->get_Port(zelFTPServerID0, &number),
      o.system->Restart(),
      o.log->Clear(),
      o.user->get_MaxViewerCount(&number),
  };
  SysFreeString(value);
  for (HRESULT hr : results) EXPECT_EQ(hr, E_FAIL);
  // Round brackets make one copy of 2050 per result: sixteen calls, sixteen reports, none of them
  // doubled or left out.
  EXPECT_EQ(c.control.codes(), std::vector<short>(std::size(results), 2050));
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// Each member call takes the control's time-out and credentials afresh.
TEST(ConfigObjects, EveryCallUsesTheControlsCurrentCredentials) {
  kit::test::CommandLinePeer server;
  ConfiguredControl c(server.Address());
  short number = 0;
  // Set once, yet it serves both exchanges below.
  server.Answer("7\r\r\n");
  EXPECT_EQ(c.objects.base->get_Hue(&number), S_OK);
  // Changed between two calls without linking again; the second login must already carry the new
  // pair.
  c.control.user = "operator";
  c.control.password = "secret word";
  EXPECT_EQ(c.objects.emd->get_Sensitivity(&number), S_OK);
  EXPECT_EQ(number, 7);
  // Two entries for two calls: a call logs in for itself and does not reuse the session of the one
  // before.
  EXPECT_EQ(server.Logins(), (std::vector<std::string>{"admin:admin", "operator:secret word"}));
  EXPECT_EQ(c.client.Timeout(), kTestTimeoutMs);
}

// Sending a mail or a file waits its own fixed time, not the control's
// time-out: a slow answer that fails any other command still counts.
TEST(ConfigObjects, MailAndUploadWaitTheirFixedTime) {
  kit::test::CommandLinePeer server;
  ConfiguredControl c(server.Address());
  // The numbers must keep this order: 100 ms time-out, 300 ms delay, 1500 ms fixed wait. The same
  // reply is then too late for an ordinary command and in time for the two sends.
  c.control.timeout_ms = 100;
  vistrel::ExchangeTimings timings;
  timings.fixed_wait_override_ms = 1500;  // stands in for the 30 s
  // Replaces the fixture's fixed wait of 250 ms, which would run out before the delayed reply.
  c.client.SetTimingsForTesting(timings);
  server.DelayReplies(300);

  BSTR text = SysAllocString(u"door");
  EXPECT_EQ(c.objects.smtp->Send(zelMailServer0, zelSendMailType0, text, text), S_OK);
  EXPECT_EQ(c.objects.ftp->Send(zelFTPServerID0, zelFTPType0, text), S_OK);
  // Checked before the next call, so the single 4609 at the end can only come from put_Name.
  EXPECT_TRUE(c.control.codes().empty());
  EXPECT_EQ(c.objects.system->put_Name(text), E_FAIL);
  SysFreeString(text);
  EXPECT_EQ(c.control.codes(), std::vector<short>{4609});
}

// IDispatch by name on members of each object, against the server.
struct InvokeCase {
  const char* object;
  const char16_t* member;
  WORD flags;
  std::vector<VARIANT> args;  // in declaration order
  std::string reply;
  // Empty means that the server must see no command, as for SMTP Authentication.
  std::string sent;
  VARTYPE result_type;
  // Compared as stored, so a true boolean is -1 here, the value of VARIANT_TRUE.
  long result;  // numbers and booleans
};

// GoogleTest finds this by argument lookup and uses it when it prints a case; without it a failure
// would show raw bytes.
void PrintTo(const InvokeCase& c, std::ostream* os) { *os << c.object; }

VARIANT i2(short v) {
  VARIANT x;
  x.vt = VT_I2;
  x.iVal = v;
  return x;
}
// Used for the enum arguments, which travel as VT_I4, while i2 is for short ones such as a GPIO
// port.
VARIANT i4(int v) {
  VARIANT x;
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// The pointer is borrowed, with no AddRef. A name without a line of its own ends at the user
// object, so a new object needs a line here before a row can use it.
IDispatch* object_named(Objects& o, std::string_view name) {
  if (name == "Base") return o.base;
  if (name == "EMD") return o.emd;
  if (name == "GPIO") return o.gpio;
  if (name == "Utility") return o.utility;
  if (name == "Net") return o.net;
  if (name == "PPPOE") return o.pppoe;
  if (name == "SMTP") return o.smtp;
  if (name == "SNTP") return o.sntp;
  if (name == "FTP") return o.ftp;
  if (name == "System") return o.system;
  if (name == "Log") return o.log;
  return o.user;
}

class InvokeByName : public ::testing::TestWithParam<InvokeCase> {};

TEST_P(InvokeByName, ReachesTheMember) {
  const InvokeCase& c = GetParam();
  kit::test::CommandLinePeer server;
  ConfiguredControl control(server.Address());
  server.Answer(c.reply);
  IDispatch* d = object_named(control.objects, c.object);

  DISPID id = 0;
  // GetIDsOfNames takes non-const strings, hence the cast.
  LPOLESTR names[] = {const_cast<LPOLESTR>(c.member)};
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // DISPPARAMS holds arguments last to first. For GPIO Falling, {2, 1} becomes {1, 2}, and the
  // server must still see "falling 2 1".
  std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
  // A property put has to name its new value with DISPID_PROPERTYPUT. Named arguments come first
  // in the array, and the reversal has put the value there; an index, if there is one, stays
  // positional.
  DISPID put = DISPID_PROPERTYPUT;
  bool is_put = c.flags == DISPATCH_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), is_put ? &put : nullptr, static_cast<UINT>(reversed.size()),
                    is_put ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(d->Invoke(id, IID_NULL, 0, c.flags, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(server.Commands(),
            c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
  EXPECT_EQ(result.vt, c.result_type);
  // boolVal and iVal share their storage in the union, so one read serves both types.
  if (result.vt == VT_I2 || result.vt == VT_BOOL) {
    EXPECT_EQ(result.iVal, c.result);
  } else if (result.vt == VT_I4) {
    EXPECT_EQ(result.lVal, c.result);
  }
  VariantClear(&result);
  EXPECT_TRUE(control.control.codes().empty());
}

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kCall = DISPATCH_METHOD;

// Rows cover the three kinds of call and the result types. GPIO port 3 goes out as 6, a "1" from
// the DHCP row comes back as VARIANT_TRUE, and a BUSY snapshot is still S_OK with result 1. SMTP
// Authentication succeeds without sending anything, and Restart succeeds on an empty reply.
INSTANTIATE_TEST_SUITE_P(
    Objects, InvokeByName,
    ::testing::Values(
        InvokeCase{
            "Base", u"Brightness", kGet, {}, "128\r\r\n", "video show brightness", VT_I2, 128},
        InvokeCase{"Base", u"CBR", kPut, {i4(8)}, "OK\r\r\n", "video set cbr 8", VT_EMPTY, 0},
        InvokeCase{"Base", u"AudioEnabled", kGet, {}, "ON\r\r\n", "audio show onoff", VT_BOOL, -1},
        InvokeCase{"EMD",
                   u"Sensitivity",
                   kPut,
                   {i4(30)},
                   "OK\r\r\n",
                   "emd set sensitivity 30",
                   VT_EMPTY,
                   0},
        InvokeCase{"GPIO", u"Value", kGet, {i2(3)}, "1\r\r\n", "gpio show value 6", VT_I2, 1},
        InvokeCase{"GPIO",
                   u"Falling",
                   kPut,
                   {i2(2), i4(1)},
                   "OK\r\r\n",
                   "gpio set falling 2 1",
                   VT_EMPTY,
                   0},
        InvokeCase{"Utility", u"SnapShot", kCall, {}, "BUSY\r\r\n", "utility snapshot", VT_I4, 1},
        InvokeCase{
            "Net", u"DHCPClientEnabled", kGet, {}, "1\r\r\n", "net show dhcp enable", VT_BOOL, -1},
        InvokeCase{"PPPOE", u"MTU", kGet, {}, "1400\r\r\n", "net show pppoe mtu", VT_I2, 1400},
        InvokeCase{"SMTP", u"Authentication", kPut, {i4(0), i4(1)}, "", "", VT_EMPTY, 0},
        InvokeCase{"SNTP", u"Zone", kPut, {i2(8)}, "OK\r\r\n", "net set sntp zone 8", VT_EMPTY, 0},
        InvokeCase{"FTP", u"Port", kGet, {i4(2)}, "21\r\r\n", "net show ftp port 2", VT_I2, 21},
        InvokeCase{"System", u"Restart", kCall, {}, "", "system reboot", VT_EMPTY, 0},
        InvokeCase{"Log", u"Count", kGet, {}, "12\r\r\n", "loginfo show count", VT_I2, 12},
        InvokeCase{
            "User", u"LiveViewerCount", kGet, {}, "2\r\r\n", "system show liveviewers", VT_I2, 2}),
    [](const auto& info) {
      // Gives names such as Base_Brightness_0. The index keeps them unique, and plain ASCII member
      // names make the narrowing cast lossless.
      std::string name = std::string(info.param.object) + "_";
      for (const char16_t* p = info.param.member; *p; ++p) name += static_cast<char>(*p);
      return name + "_" + std::to_string(info.index);
    });

// Text in and out through Invoke.
TEST(InvokeByName, TextsGoThroughTheCodePage) {
  // This plain TEST can share the suite name because the parameterized one is registered with its
  // prefix, as Objects/InvokeByName.
  kit::test::CommandLinePeer server;
  ConfiguredControl control(server.Address());
  server.Answer("caméra\r\r\n");
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Calls DISPID 1 directly, without asking for it by name.
  EXPECT_EQ(control.objects.system->Invoke(1, IID_NULL, 0, kGet, &none, &result, nullptr, nullptr),
            S_OK);
  // Must hold before bstrVal is read, as the union means a pointer only under this tag.
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"caméra");
  // Frees the text that Invoke handed over.
  VariantClear(&result);
}

}  // namespace
}  // namespace config_test
