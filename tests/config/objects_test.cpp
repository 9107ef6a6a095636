// The configuration objects against a scripted server: one row per case with
// the member called, the server's reply, the command line the server got, the
// result, the codes reported and the out-value.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "command_line_peer.h"
#include "objects_fixture.h"

namespace config_test {

// Calls one member per table row on freshly made objects and compares everything a caller or the
// server could notice. Small factories turn member pointers into a uniform Call, which starts each
// out-value at a sentinel, runs the member and renders what is left as text. A row then joins such
// a call with the scripted reply and the expected results, and a single parameterized test checks
// them all. The sentinel -32001 renders as "untouched", so a row can also demand that a failing
// getter left its caller's variable alone; no tested value may equal it.
std::string render(short value) {
  return value == kUntouched ? "untouched" : std::to_string(value);
}
// Serves the enum values, which come in as int. Narrowing keeps the sentinel recognizable: it was
// cast from a short and comes back as -32001.
std::string render(int value) { return render(static_cast<short>(value)); }
// Takes ownership of the text, so the caller must not use it afterwards. The quotes keep an empty
// text, shown as two quote marks, apart from a null pointer, shown as untouched.
std::string render(BSTR text) {
  if (!text) return "untouched";
  std::string s = vistrel::TextFromBstr(text);
  SysFreeString(text);
  return "\"" + s + "\"";
}

namespace {

// Setters and plain methods leave the text empty, which matches the default of the expected value
// in MemberCase.
struct Outcome {
  HRESULT hr;
  std::string out;
};
using Call = std::function<Outcome(Objects&)>;

// The value an out-variable has before the call. The branch must be constexpr because a number
// cannot be cast to a BSTR, and the unused branch would otherwise still have to compile.
template <class T>
T untouched() {
  if constexpr (std::is_same_v<T, BSTR>)
    return nullptr;
  else
    return static_cast<T>(kUntouched);
}
// Enums are cast to int by hand so that the choice of render does not depend on their underlying
// type. VARIANT_BOOL is a short, which is why a true flag shows as -1.
template <class T>
std::string shown(T value) {
  if constexpr (std::is_enum_v<T>)
    return render(static_cast<int>(value));
  else
    return render(value);
}

// Takes the object as a pointer to a field of Objects, not as an address, because the objects do
// not exist yet when the table is built; each test supplies its own set. The lambda keeps copies
// of both pointers, so it can outlive this call.
template <class Obj, class T>
Call get(Obj* Objects::*which, HRESULT (Obj::*member)(T*)) {
  return [=](Objects& o) {
    // The value is rendered even after a failure, so a getter that writes first and fails later is
    // caught.
    T value = untouched<T>();
    // Both pointer operators bind from left to right: first the object is picked from o, then the
    // member is called on it.
    HRESULT hr = (o.*which->*member)(&value);
    return Outcome{hr, shown(value)};
  };
}
// The index type is deduced from the member and from the argument, and the two must agree. Rows
// therefore write short{3}, as a plain 3 is an int and would not compile.
template <class Obj, class I, class T>
Call get_at(Obj* Objects::*which, HRESULT (Obj::*member)(I, T*), I index) {
  return [=](Objects& o) {
    T value = untouched<T>();
    HRESULT hr = (o.*which->*member)(index, &value);
    return Outcome{hr, shown(value)};
  };
}
// For the null checks of getters. Without a variable to look at, only the result and the reported
// codes tell how a member treats null, and members differ: AudioBitRate gives E_POINTER,
// AudioVolume E_FAIL.
template <class Obj, class T>
Call get_null(Obj* Objects::*which, HRESULT (Obj::*member)(T*)) {
  return [=](Objects& o) { return Outcome{(o.*which->*member)(nullptr), ""}; };
}
// As with an index, the value must have the exact parameter type, hence short{200} or
// VARIANT_BOOL{1} in the rows.
template <class Obj, class T>
Call put(Obj* Objects::*which, HRESULT (Obj::*member)(T), T value) {
  return [=](Objects& o) { return Outcome{(o.*which->*member)(value), ""}; };
}
// Index and value are deduced separately, so a GPIO row can pair a short port with an enum
// direction.
template <class Obj, class I, class T>
Call put_at(Obj* Objects::*which, HRESULT (Obj::*member)(I, T), I index, T value) {
  return [=](Objects& o) { return Outcome{(o.*which->*member)(index, value), ""}; };
}
// Text arguments: null stays null, anything else becomes a BSTR for the call.
struct Text {
  // Points to a string literal, which lives as long as the program, so rows can be copied and kept
  // freely. A wrapper is needed to tell a null text, {nullptr}, from an empty one, {u""}.
  const char16_t* s;
};
// The caller frees the result. SysFreeString accepts null, so no caller needs a check, and an
// empty text gives a real, non-null BSTR of length zero.
BSTR bstr(Text t) { return t.s ? SysAllocString(t.s) : nullptr; }
// Makes the BSTR only when the test runs and frees it right after the call. The text stays the
// caller's, as is usual for an input argument, so a member that needs it for longer has to copy
// it.
template <class Obj>
Call put_text(Obj* Objects::*which, HRESULT (Obj::*member)(BSTR), Text text) {
  return [=](Objects& o) {
    BSTR b = bstr(text);
    HRESULT hr = (o.*which->*member)(b);
    SysFreeString(b);
    return Outcome{hr, ""};
  };
}
// The same for members with a server index. The index may be an enum value cast from a number
// outside its names, as the mail server 2 row does to reach the range check.
template <class Obj, class I>
Call put_text_at(Obj* Objects::*which, HRESULT (Obj::*member)(I, BSTR), I index, Text text) {
  return [=](Objects& o) {
    BSTR b = bstr(text);
    HRESULT hr = (o.*which->*member)(index, b);
    SysFreeString(b);
    return Outcome{hr, ""};
  };
}
// For members without arguments, where the command line the server got is the main evidence that
// the right one ran.
template <class Obj>
Call method(Obj* Objects::*which, HRESULT (Obj::*member)()) {
  return [=](Objects& o) { return Outcome{(o.*which->*member)(), ""}; };
}

using namespace vistrel::config;

// What the server does with the command.
struct Reply {
  // Silent and Close differ for the client: in one case the wait has to run out, in the other the
  // connection ends under it. CaptureIFrame expects the first and Restart accepts the second.
  enum { Text, Silent, Close, None } what;
  std::string text;
};
// The text is sent with the line ending the row gives it. Rows spell it out because two carriage
// returns or one can change the result.
Reply answer(std::string text) { return {Reply::Text, std::move(text)}; }
const Reply kSilent{Reply::Silent, {}};
const Reply kCloses{Reply::Close, {}};
// Goes with a null command line in the row. Nothing is scripted for it; the connection count
// proves the point.
const Reply kNotAsked{Reply::None, {}};  // the member must not connect at all
const Reply kOk = answer("OK\r\r\n");

struct MemberCase {
  const char* name;
  Call call;
  Reply reply;
  // Compared in full, so blanks count: an empty second DNS server leaves a blank at the end of the
  // line.
  const char* sent;  // the command line the server got; null: no connection
  HRESULT hr;
  // In the order reported, and complete. An empty list is a claim too: the member must have failed
  // or succeeded without telling the control.
  std::vector<short> codes;
  // Text as made by render. It can be left out for setters and methods, which give back nothing.
  std::string out = "";
};

// Prints the row's name in failure messages in place of the bytes of the struct.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

// One test body for all groups below; the groups only sort the rows and give the test names their
// prefix.
class MemberTest : public ::testing::TestWithParam<MemberCase> {};

// Server, control and objects are new for every row, so neither the codes nor the login list can
// hold anything from another case, and rows may run in any order or alone.
TEST_P(MemberTest, RunsOneExchange) {
  const MemberCase& c = GetParam();
  kit::test::CommandLinePeer server;
  ConfiguredControl control(server.Address());
  // The script must be in place before the call, since the member returns only after its exchange
  // is over.
  switch (c.reply.what) {
    case Reply::Text: server.Answer(c.reply.text); break;
    case Reply::Silent: server.StaySilent(); break;
    case Reply::Close: server.CloseAfterCommand(); break;
    case Reply::None: break;
  }

  Outcome outcome = c.call(control.objects);

  EXPECT_EQ(outcome.hr, c.hr);
  // The whole list is compared, so a code reported twice fails as surely as a missing one.
  EXPECT_EQ(control.control.codes(), c.codes);
  EXPECT_EQ(outcome.out, c.out);
  if (c.sent) {
    // One connection, one login and one command per call. A member that tried again or sent a
    // second command would show up here even if its result were right.
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(server.Commands(), std::vector<std::string>{c.sent});
    EXPECT_EQ(server.Logins(), std::vector<std::string>{"admin:admin"});
  } else {
    // A refused argument has to stop the call before the network, not merely make it fail.
    EXPECT_EQ(server.ConnectionCount(), 0);
  }
}

// GoogleTest takes only letters, digits and underscores here, and a name may occur once within a
// group.
std::string name_of(const ::testing::TestParamInfo<MemberCase>& info) { return info.param.name; }

// Differs from kOk only in the case of one letter: this is a result, kOk is a server reply. The
// types keep the two from being swapped.
constexpr HRESULT kOK = S_OK;
const std::vector<short> kNoCodes{};

// The line ending matters to some members. For AudioVolume, FAIL with two carriage returns counts
// as no answer, 4609, and with one as a failure, 4611; OK with a single one does not acknowledge a
// setter. FAIL itself is read per member: Resolution reports 4610 and then 4611, while Compression
// takes it as the number 0. Echoed or unknown lines before the answer are skipped. Ranges are
// checked both ways: a brightness of 256 from the server gives 4611, a frame rate of 31 from the
// caller gives 1026. Only VARIANT_TRUE means on, so a boolean of 1 is sent as 0.
INSTANTIATE_TEST_SUITE_P(
    Base, MemberTest,
    ::testing::Values(
        MemberCase{"ResolutionPut4IsRefused",
                   put(&Objects::base, &ZelBaseConfig::put_Resolution,
                       static_cast<ZelVSResolutionMode>(4)),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"ResolutionPut3",
                   put(&Objects::base, &ZelBaseConfig::put_Resolution, zelResolutionModeQCIF), kOk,
                   "video set resolution 3", kOK, kNoCodes},
        MemberCase{"ResolutionGetVga", get(&Objects::base, &ZelBaseConfig::get_Resolution),
                   answer("VGA\r\r\n"), "video show resolution", kOK, kNoCodes, "4"},
        MemberCase{"ResolutionGetNtscField", get(&Objects::base, &ZelBaseConfig::get_Resolution),
                   answer("NTSC-FIELD\r\r\n"), "video show resolution", kOK, kNoCodes, "2"},
        MemberCase{"ResolutionGetFailRow",
                   get(&Objects::base, &ZelBaseConfig::get_Resolution),
                   answer("FAIL\r\r\n"),
                   "video show resolution",
                   E_FAIL,
                   {4610, 4611},
                   "untouched"},
        MemberCase{"CameraTypeSkipsUnknownLines",
                   get(&Objects::base, &ZelBaseConfig::get_CameraType),
                   answer("video show cameratype\r\nNTSC-Camera\r\r\n"), "video show cameratype",
                   kOK, kNoCodes, "1"},
        MemberCase{"CompressionFailIsANumber", get(&Objects::base, &ZelBaseConfig::get_Compression),
                   answer("FAIL\r\r\n"), "video show compression", kOK, kNoCodes, "0"},
        MemberCase{"BrightnessGet", get(&Objects::base, &ZelBaseConfig::get_Brightness),
                   answer("128\r\r\n"), "video show brightness", kOK, kNoCodes, "128"},
        MemberCase{"BrightnessOutOfRange",
                   get(&Objects::base, &ZelBaseConfig::get_Brightness),
                   answer("256\r\r\n"),
                   "video show brightness",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"BrightnessPut", put(&Objects::base, &ZelBaseConfig::put_Brightness, short{200}),
                   kOk, "video set brightness 200", kOK, kNoCodes},
        MemberCase{"BrightnessPutAnsweredFail",
                   put(&Objects::base, &ZelBaseConfig::put_Brightness, short{200}),
                   answer("FAIL\r\r\n"),
                   "video set brightness 200",
                   E_FAIL,
                   {4611}},
        MemberCase{"HuePutNegativeIsRefused",
                   put(&Objects::base, &ZelBaseConfig::put_Hue, short{-1}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"FrameRateZeroIsOutOfRange",
                   get(&Objects::base, &ZelBaseConfig::get_FrameRate),
                   answer("0\r\r\n"),
                   "video show framerate",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"FrameRatePut31IsRefused",
                   put(&Objects::base, &ZelBaseConfig::put_FrameRate, short{31}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"AudioEnabledPutOneIsFalse",
                   put(&Objects::base, &ZelBaseConfig::put_AudioEnabled, VARIANT_BOOL{1}), kOk,
                   "audio set onoff 0", kOK, kNoCodes},
        MemberCase{"AudioEnabledPutTrue",
                   put(&Objects::base, &ZelBaseConfig::put_AudioEnabled, VARIANT_TRUE), kOk,
                   "audio set onoff 1", kOK, kNoCodes},
        MemberCase{"AudioEnabledGet", get(&Objects::base, &ZelBaseConfig::get_AudioEnabled),
                   answer("ON\r\r\n"), "audio show onoff", kOK, kNoCodes, "-1"},
        MemberCase{"AudioBitRateNullIsPointerError",
                   get_null(&Objects::base, &ZelBaseConfig::get_AudioBitRate),
                   kNotAsked,
                   nullptr,
                   E_POINTER,
                   {1026}},
        MemberCase{"AudioVolumeNullIsFailure",
                   get_null(&Objects::base, &ZelBaseConfig::get_AudioVolume),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"AudioVolumeDoubleCrFailIsNoAnswer",
                   get(&Objects::base, &ZelBaseConfig::get_AudioVolume),
                   answer("FAIL\r\r\n"),
                   "audio show volume",
                   E_FAIL,
                   {4609},
                   "untouched"},
        MemberCase{"AudioVolumeFailLine",
                   get(&Objects::base, &ZelBaseConfig::get_AudioVolume),
                   answer("FAIL\r\n"),
                   "audio show volume",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"AudioVolumePut9",
                   put(&Objects::base, &ZelBaseConfig::put_AudioVolume, zelAudioVolume9), kOk,
                   "audio set volume 9", kOK, kNoCodes},
        MemberCase{"AudioDataFormatGet", get(&Objects::base, &ZelBaseConfig::get_AudioDataFormat),
                   answer("U-Law\r\r\n"), "audio show dataformat", kOK, kNoCodes, "1"},
        MemberCase{"CmosFrequencyPut",
                   put(&Objects::base, &ZelBaseConfig::put_CMOSFrequency, zelVSCMOSFREQ60HZ), kOk,
                   "video set freq 1", kOK, kNoCodes},
        MemberCase{"CbrGet", get(&Objects::base, &ZelBaseConfig::get_CBR), answer("1048K\r\r\n"),
                   "video show cbr", kOK, kNoCodes, "5"},
        MemberCase{"CbrNullWhileConnected",
                   get_null(&Objects::base, &ZelBaseConfig::get_CBR),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"AcknowledgedAfterEcho",
                   put(&Objects::base, &ZelBaseConfig::put_PIRatio, short{5}),
                   answer("video set piratio 5\r\nOK\r\r\n"), "video set piratio 5", kOK, kNoCodes},
        MemberCase{"SingleCrOkIsNoAnswer",
                   put(&Objects::base, &ZelBaseConfig::put_Contrast, short{5}),
                   answer("OK\r\n"),
                   "video set contrast 5",
                   E_FAIL,
                   {4609}}),
    name_of);

// GPIO port 3 is the output and goes by 6 on the command line; the input ports 0 and 2 keep their
// numbers. Writing a value to input port 1 gives 1046, while port 4 or a value of 2 is simply out
// of range, 1026. CaptureIFrame turns the usual rule round: silence is success with 0, and even OK
// is a failure. SnapShot returns BUSY as 1 and FAIL as 2 with S_OK, but FAIL with one carriage
// return is a real failure. A sensitivity of 300 from the server fails without any code.
INSTANTIATE_TEST_SUITE_P(
    CameraIo, MemberTest,
    ::testing::Values(
        MemberCase{"SensitivityOutsideRangeIsSilent",
                   get(&Objects::emd, &ZelVSEmdMD::get_Sensitivity), answer("300\r\r\n"),
                   "emd show sensitivity", E_FAIL, kNoCodes, "untouched"},
        MemberCase{"SensitivityPut256",
                   put(&Objects::emd, &ZelVSEmdMD::put_Sensitivity, short{256}),
                   kNotAsked,
                   nullptr,
                   E_POINTER,
                   {1026}},
        MemberCase{"DetectionPutTrue", put(&Objects::emd, &ZelVSEmdMD::put_Enabled, VARIANT_TRUE),
                   kOk, "emd set detection 1", kOK, kNoCodes},
        MemberCase{"ValuePutOnInputPort",
                   put_at(&Objects::gpio, &ZelVSGPIOCtl::put_Value, short{1}, short{1}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1046}},
        MemberCase{"ValuePutOnOutputPort",
                   put_at(&Objects::gpio, &ZelVSGPIOCtl::put_Value, short{3}, short{1}), kOk,
                   "gpio set value 6 1", kOK, kNoCodes},
        MemberCase{"ValuePutPort4",
                   put_at(&Objects::gpio, &ZelVSGPIOCtl::put_Value, short{4}, short{1}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"ValuePutTwo",
                   put_at(&Objects::gpio, &ZelVSGPIOCtl::put_Value, short{3}, short{2}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"DirectionOfOutputPort",
                   get_at(&Objects::gpio, &ZelVSGPIOCtl::get_Direction, short{3}),
                   answer("OUTPUT\r\r\n"), "gpio show direction 6", kOK, kNoCodes, "1"},
        MemberCase{"RisingOfInputPort", get_at(&Objects::gpio, &ZelVSGPIOCtl::get_Rising, short{2}),
                   answer("Enable\r\r\n"), "gpio show rising 2", kOK, kNoCodes, "1"},
        MemberCase{"DirectionPutExtraMember",
                   put_at(&Objects::gpio, &ZelVSGPIOCtl::put_Direction, short{0}, zelGPIOOutput),
                   kOk, "gpio set direction 0 1", kOK, kNoCodes},
        MemberCase{"ValueGet", get_at(&Objects::gpio, &ZelVSGPIOCtl::get_Value, short{0}),
                   answer("1\r\r\n"), "gpio show value 0", kOK, kNoCodes, "1"},
        MemberCase{"CaptureIFrameSilent", get(&Objects::utility, &ZelVSUtility::CaptureIFrame),
                   kSilent, "utility snapiframe", kOK, kNoCodes, "0"},
        MemberCase{"CaptureIFrameAnswered",
                   get(&Objects::utility, &ZelVSUtility::CaptureIFrame),
                   kOk,
                   "utility snapiframe",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"SnapShotFailIsAnAnswer", get(&Objects::utility, &ZelVSUtility::SnapShot),
                   answer("FAIL\r\r\n"), "utility snapshot", kOK, kNoCodes, "2"},
        MemberCase{"SnapShotBusy", get(&Objects::utility, &ZelVSUtility::SnapShot),
                   answer("BUSY\r\r\n"), "utility snapshot", kOK, kNoCodes, "1"},
        MemberCase{"SnapShotFailLine",
                   get(&Objects::utility, &ZelVSUtility::SnapShot),
                   answer("FAIL\r\n"),
                   "utility snapshot",
                   E_FAIL,
                   {4611},
                   "untouched"}),
    name_of);

// Text getters pass on what the server sent, so FAIL is a valid IP text and an empty line a valid
// MAC text. The DNS getter also keeps one carriage return, which callers see at the end of the
// address. A MAC address must have its separators: 17 characters pass, 12 do not. The MTU setter
// takes 1492 and refuses 1493, and the getter drops 29 without a code. Turning DHCP on sends the
// word enable, where the PPPoE switch sends 1. A FAIL gives 4616 for the DNS switch and 4617 for
// the MTU, not the common 4611.
INSTANTIATE_TEST_SUITE_P(
    Network, MemberTest,
    ::testing::Values(
        MemberCase{"IpFailIsText", get(&Objects::net, &ZelVSNetConfig::get_IP),
                   answer("FAIL\r\r\n"), "net show ip", kOK, kNoCodes, "\"FAIL\""},
        MemberCase{"MacEmptyLine", get(&Objects::net, &ZelVSNetConfig::get_MacAddress),
                   answer("\r\n"), "net show mac", kOK, kNoCodes, "\"\""},
        MemberCase{"DnsKeepsTrailingCr", get_at(&Objects::net, &ZelVSNetConfig::get_DNS, short{1}),
                   answer("8.8.4.4\r\r\n"), "net show dns server 1", kOK, kNoCodes,
                   "\"8.8.4.4\r\""},
        MemberCase{"DnsServer2IsRefused",
                   get_at(&Objects::net, &ZelVSNetConfig::get_DNS, short{2}),
                   kNotAsked,
                   nullptr,
                   E_POINTER,
                   {1026},
                   "untouched"},
        MemberCase{"SetNetwork",
                   [](Objects& o) {
                     // Three texts fit none of the factories above, so the row brings its own
                     // lambda and frees what it allocates.
                     BSTR ip = SysAllocString(u"192.168.1.20"),
                          mask = SysAllocString(u"255.255.255.0"),
                          gw = SysAllocString(u"192.168.1.1");
                     HRESULT hr = o.net->SetNetwork(ip, mask, gw);
                     SysFreeString(ip), SysFreeString(mask), SysFreeString(gw);
                     return Outcome{hr, ""};
                   },
                   kOk, "net set ip 192.168.1.20 netmask 255.255.255.0 gateway 192.168.1.1", kOK,
                   kNoCodes},
        MemberCase{"SetNetworkSixteenCharacters",
                   [](Objects& o) {
                     // Sixteen characters, one more than the longest dotted IPv4 address such as
                     // 255.255.255.255. Mask and gateway are valid, so the refusal can only be due
                     // to the length of the first text.
                     BSTR ip = SysAllocString(u"192.168.100.2001"),
                          mask = SysAllocString(u"255.0.0.0"), gw = SysAllocString(u"10.0.0.1");
                     HRESULT hr = o.net->SetNetwork(ip, mask, gw);
                     SysFreeString(ip), SysFreeString(mask), SysFreeString(gw);
                     return Outcome{hr, ""};
                   },
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"SetDnsWithoutSecond",
                   [](Objects& o) {
                     // A null second server is left out of the command altogether, with no blank
                     // after the first address.
                     BSTR first = SysAllocString(u"1.1.1.1");
                     HRESULT hr = o.net->SetDNS(first, nullptr);
                     SysFreeString(first);
                     return Outcome{hr, ""};
                   },
                   kOk, "net set dns server 1.1.1.1", kOK, kNoCodes},
        MemberCase{"SetDnsWithEmptySecond",
                   [](Objects& o) {
                     // An empty second server is not the same as a null one: it is still appended,
                     // so the command ends in a blank.
                     BSTR first = SysAllocString(u"1.1.1.1"), second = SysAllocString(u"");
                     HRESULT hr = o.net->SetDNS(first, second);
                     SysFreeString(first), SysFreeString(second);
                     return Outcome{hr, ""};
                   },
                   kOk, "net set dns server 1.1.1.1 ", kOK, kNoCodes},
        MemberCase{"SetDnsWithoutFirst",
                   [](Objects& o) {
                     // The first server is required. The second is null as well, but the row
                     // before last shows that this alone is allowed.
                     return Outcome{o.net->SetDNS(nullptr, nullptr), ""};
                   },
                   kNotAsked,
                   nullptr,
                   E_POINTER,
                   {1026}},
        MemberCase{"ClearDns", method(&Objects::net, &ZelVSNetConfig::ClearDNS), kOk,
                   "net clean dns", kOK, kNoCodes},
        MemberCase{"DhcpOn",
                   put(&Objects::net, &ZelVSNetConfig::put_DHCPClientEnabled, VARIANT_TRUE), kOk,
                   "net set dhcp enable enable", kOK, kNoCodes},
        MemberCase{"DnsEnableFailReportsItsCode",
                   put(&Objects::net, &ZelVSNetConfig::put_DNSClientEnabled, VARIANT_FALSE),
                   answer("FAIL\r\r\n"),
                   "net set dns enable 0",
                   E_FAIL,
                   {4616}},
        MemberCase{"MacPutTwelveCharacters",
                   put_text(&Objects::net, &ZelVSNetConfig::put_MacAddress, {u"00112233AABB"}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"MacPut",
                   put_text(&Objects::net, &ZelVSNetConfig::put_MacAddress, {u"00:11:22:33:AA:BB"}),
                   kOk, "net set mac 00:11:22:33:AA:BB", kOK, kNoCodes},
        MemberCase{"PppoeState", get(&Objects::pppoe, &ZelVSPPPOEConfig::get_State),
                   answer("3\r\r\n"), "net show pppoe state", kOK, kNoCodes, "3"},
        MemberCase{"PppoeUserFailLine",
                   get(&Objects::pppoe, &ZelVSPPPOEConfig::get_UserName),
                   answer("FAIL\r\n"),
                   "net show pppoe user",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"MtuPut1492", put(&Objects::pppoe, &ZelVSPPPOEConfig::put_MTU, short{1492}), kOk,
                   "net set pppoe mtu 1492", kOK, kNoCodes},
        MemberCase{"MtuPut1493",
                   put(&Objects::pppoe, &ZelVSPPPOEConfig::put_MTU, short{1493}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"MtuPutFailReportsItsCode",
                   put(&Objects::pppoe, &ZelVSPPPOEConfig::put_MTU, short{576}),
                   answer("FAIL\r\r\n"),
                   "net set pppoe mtu 576",
                   E_FAIL,
                   {4617}},
        MemberCase{"MtuGet", get(&Objects::pppoe, &ZelVSPPPOEConfig::get_MTU), answer("1492\r\r\n"),
                   "net show pppoe mtu", kOK, kNoCodes, "1492"},
        MemberCase{"MtuGetBelowRangeIsSilent", get(&Objects::pppoe, &ZelVSPPPOEConfig::get_MTU),
                   answer("29\r\r\n"), "net show pppoe mtu", E_FAIL, kNoCodes, "untouched"},
        MemberCase{"PppoeEnablePut",
                   put(&Objects::pppoe, &ZelVSPPPOEConfig::put_Enabled, VARIANT_TRUE), kOk,
                   "net set pppoe enable 1", kOK, kNoCodes}),
    name_of);

// Send has two texts, each of which may be null, so it needs its own factory. A missing subject
// leaves its place empty, giving two blanks in "1 0  body"; only when both are null is the call
// refused.
Call send_mail(ZelVSSMTPMailServerID id, ZelVSSMTPSendMailType type, Text subject, Text content) {
  return [=](Objects& o) {
    // Made separately, so one can be null while the other is a real text; both are freed below in
    // either case.
    BSTR s = bstr(subject), c = bstr(content);
    HRESULT hr = o.smtp->Send(id, type, s, c);
    SysFreeString(s), SysFreeString(c);
    return Outcome{hr, ""};
  };
}

// Mail texts may hold blanks, but a line feed is refused before connecting, so the words after it
// cannot become a command of their own. Authentication succeeds without a connection and leaves
// the variable as it was. A mail answered BUSY fails without a code. Dates are limited to ten
// characters, which the trailing x exceeds. Time zone 0 is refused on the way in, and 39 from the
// server fails silently. A port of -1 gives E_POINTER although no pointer is involved. The upload
// command begins with "set ftp", unlike the other FTP commands, which begin with "net".
INSTANTIATE_TEST_SUITE_P(
    Services, MemberTest,
    ::testing::Values(
        MemberCase{"MailServerGet",
                   get_at(&Objects::smtp, &ZelVSSMTPConfig::get_MailServer, zelMailServer1),
                   answer("smtp.example.com\r\r\n"), "net show smtp server 1", kOK, kNoCodes,
                   "\"smtp.example.com\""},
        MemberCase{"MailServerPutServer2",
                   put_text_at(&Objects::smtp, &ZelVSSMTPConfig::put_MailServer,
                               static_cast<ZelVSSMTPMailServerID>(2), {u"x"}),
                   kNotAsked, nullptr, E_POINTER, {1026}},
        MemberCase{"MailToPutWithBlanks",
                   put_text_at(&Objects::smtp, &ZelVSSMTPConfig::put_MailTo, zelMailServer0,
                               {u"a@b.c d@e.f"}),
                   kOk, "net set smtp receiver 0 a@b.c d@e.f", kOK, kNoCodes},
        MemberCase{"MailUserWithLineFeedIsRefused",
                   put_text_at(&Objects::smtp, &ZelVSSMTPConfig::put_User, zelMailServer0,
                               {u"user\nsystem reboot"}),
                   kNotAsked, nullptr, E_FAIL, {1026}},
        MemberCase{"AuthenticationDoesNothing",
                   get_at(&Objects::smtp, &ZelVSSMTPConfig::get_Authentication, zelMailServer0),
                   kNotAsked, nullptr, kOK, kNoCodes, "untouched"},
        MemberCase{"SendAnsweredBusy", send_mail(zelMailServer0, zelSendMailType1, {u"hi"}, {u"body"}),
                   answer("BUSY\r\r\n"), "net set smtp sendmail 0 1 hi body", E_FAIL, kNoCodes},
        MemberCase{"SendWithoutSubject", send_mail(zelMailServer1, zelSendMailType0, {nullptr},
                                                   {u"body"}),
                   kOk, "net set smtp sendmail 1 0  body", kOK, kNoCodes},
        MemberCase{"SendWithNeither", send_mail(zelMailServer1, zelSendMailType0, {nullptr},
                                                {nullptr}),
                   kNotAsked, nullptr, E_POINTER, {1026}},
        MemberCase{"DatePutElevenCharacters",
                   put_text(&Objects::sntp, &ZelVSSNTPConfig::put_Date, {u"2026/12/22x"}), kNotAsked,
                   nullptr, E_FAIL, {1026}},
        MemberCase{"DatePut", put_text(&Objects::sntp, &ZelVSSNTPConfig::put_Date, {u"2026/12/22"}),
                   kOk, "net set sntp date 2026/12/22", kOK, kNoCodes},
        MemberCase{"ZonePut0", put(&Objects::sntp, &ZelVSSNTPConfig::put_Zone, short{0}), kNotAsked,
                   nullptr, E_POINTER, {1026}},
        MemberCase{"ZoneGetOutsideRangeIsSilent", get(&Objects::sntp, &ZelVSSNTPConfig::get_Zone),
                   answer("39\r\r\n"), "net show sntp zone", E_FAIL, kNoCodes, "untouched"},
        MemberCase{"SntpServerPut",
                   put_text_at(&Objects::sntp, &ZelVSSNTPConfig::put_Server, zelSNTPServerID1,
                               {u"pool.ntp.org"}),
                   kOk, "net set sntp server 1 pool.ntp.org", kOK, kNoCodes},
        MemberCase{"SntpEnabledFail", get(&Objects::sntp, &ZelVSSNTPConfig::get_Enabled),
                   answer("FAIL\r\r\n"), "net show sntp enable", E_FAIL, {4611}, "untouched"},
        MemberCase{"FtpServerName",
                   get_at(&Objects::ftp, &ZelVSFTPConfig::get_ServerName, zelFTPServerID2),
                   answer("ftp.example.com\r\r\n"), "net show ftp server 2", kOK, kNoCodes,
                   "\"ftp.example.com\""},
        MemberCase{"FtpPortPutNegative",
                   put_at(&Objects::ftp, &ZelVSFTPConfig::put_Port, zelFTPServerID0, short{-1}),
                   kNotAsked, nullptr, E_POINTER, {1026}},
        MemberCase{"FtpPortPut",
                   put_at(&Objects::ftp, &ZelVSFTPConfig::put_Port, zelFTPServerID1, short{2121}),
                   kOk, "net set ftp port 1 2121", kOK, kNoCodes},
        MemberCase{"FtpPortGetFail", get_at(&Objects::ftp, &ZelVSFTPConfig::get_Port, zelFTPServerID1),
                   answer("FAIL\r\r\n"), "net show ftp port 1", E_FAIL, {4611}, "untouched"},
        MemberCase{"FtpSend",
                   [](Objects& o) {
                     // The message goes last on the command line and unquoted, so its blank needs
                     // no special care.
                     BSTR m = SysAllocString(u"door opened");
                     HRESULT hr = o.ftp->Send(zelFTPServerID1, zelFTPType5, m);
                     SysFreeString(m);
                     return Outcome{hr, ""};
                   },
                   kOk, "set ftp upload 1 5 door opened", kOK, kNoCodes}),
    name_of);

// A name may contain blanks but no carriage return. Reading one cuts it at 128 characters, so 200
// come back as 128 with S_OK. Restart counts a closed connection as success, because a rebooting
// server may be gone before it answers; Restore still treats FAIL as 4611. A log index of -1 is
// refused before connecting. The viewer count is read leniently: from "  -12abc" the leading
// blanks and the trailing letters are dropped and -12 is returned, with no range check. Silence
// gives 4609 once the fixture's 250 ms are over.
INSTANTIATE_TEST_SUITE_P(
    System, MemberTest,
    ::testing::Values(
        MemberCase{"NamePutWithBlanks",
                   put_text(&Objects::system, &ZelVSSystemConfig::put_Name, {u"front door cam"}),
                   kOk, "system set name front door cam", kOK, kNoCodes},
        MemberCase{"NamePutWithCarriageReturn",
                   put_text(&Objects::system, &ZelVSSystemConfig::put_Name, {u"cam\r"}),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"NameGetCutsLongText", get(&Objects::system, &ZelVSSystemConfig::get_Name),
                   answer(std::string(200, 'n') + "\r\r\n"), "system show name", kOK, kNoCodes,
                   "\"" + std::string(128, 'n') + "\""},
        MemberCase{"RestartServerGoesAway", method(&Objects::system, &ZelVSSystemConfig::Restart),
                   kCloses, "system reboot", kOK, kNoCodes},
        MemberCase{"RestoreAnsweredFail",
                   method(&Objects::system, &ZelVSSystemConfig::Restore),
                   answer("FAIL\r\r\n"),
                   "system restore",
                   E_FAIL,
                   {4611}},
        MemberCase{"ContentsIndexMinusOne",
                   get_at(&Objects::log, &ZelVSLOGConfig::get_Contents, short{-1}),
                   kNotAsked,
                   nullptr,
                   E_POINTER,
                   {1026},
                   "untouched"},
        MemberCase{"Contents", get_at(&Objects::log, &ZelVSLOGConfig::get_Contents, short{3}),
                   answer("2026/12/22 21:00 login\r\r\n"), "loginfo show info 3", kOK, kNoCodes,
                   "\"2026/12/22 21:00 login\""},
        MemberCase{"LogAdd", put_text(&Objects::log, &ZelVSLOGConfig::Add, {u"checked"}), kOk,
                   "loginfo set addhistory checked", kOK, kNoCodes},
        MemberCase{"LogCountFail",
                   get(&Objects::log, &ZelVSLOGConfig::get_Count),
                   answer("FAIL\r\r\n"),
                   "loginfo show count",
                   E_FAIL,
                   {4611},
                   "untouched"},
        MemberCase{"LiveViewersWithSignAndJunk",
                   get(&Objects::user, &ZelVSUserConfig::get_LiveViewerCount),
                   answer("  -12abc\r\r\n"), "system show liveviewers", kOK, kNoCodes, "-12"},
        MemberCase{"LiveViewersNull",
                   get_null(&Objects::user, &ZelVSUserConfig::get_LiveViewerCount),
                   kNotAsked,
                   nullptr,
                   E_FAIL,
                   {1026}},
        MemberCase{"MaxViewersSilent",
                   get(&Objects::user, &ZelVSUserConfig::get_MaxViewerCount),
                   kSilent,
                   "system show maxviewers",
                   E_FAIL,
                   {4609},
                   "untouched"}),
    name_of);

}  // namespace
}  // namespace config_test
