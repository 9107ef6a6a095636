// The type library description and the IDispatch served from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/base_config.h"
#include "config/gpio_config.h"
#include "config/smtp_config.h"
#include "config/system_config.h"
#include "fake_control.h"
#include "registration/dispatch.h"
#include "registration/dispatch_impl.h"
#include "registration/type_library.h"

namespace {

using namespace vistrel::registration;
using config_test::FakeControl;

TEST(TypeLibrary, DescribesTheLibraryItsClassInterfacesAndEnumerations) {
  const TypeLibraryDesc& lib = type_library();
  EXPECT_STREQ(lib.name, "VISTRELLib");
  EXPECT_EQ(*lib.libid, LIBID_VISTRELLib);
  EXPECT_EQ(lib.major_version, 1);
  EXPECT_EQ(lib.minor_version, 0);
  EXPECT_EQ(lib.lcid, 0x0409u);
  EXPECT_EQ(*lib.coclass.clsid, CLSID_ZelVSQTR);
  EXPECT_STREQ(lib.interfaces[lib.coclass.default_interface].name, "IZelVSQTR");
  EXPECT_STREQ(lib.interfaces[lib.coclass.default_source].name, "_IZelVSQTREvents");
  ASSERT_EQ(lib.interfaces.size(), 17u);
  ASSERT_EQ(lib.enums.size(), 20u);

  // Each IID becomes a text key, three hex fields plus the eight raw bytes of Data4, so a
  // duplicate would collapse in the set and leave fewer than 17 entries at the end.
  std::set<std::string> iids;
  for (const InterfaceDesc& itf : lib.interfaces) {
    char text[40];
    const GUID& g = *itf.iid;
    snprintf(text, sizeof text, "%08X%04X%04X", g.Data1, g.Data2, g.Data3);
    iids.insert(std::string(text) + std::string(reinterpret_cast<const char*>(g.Data4), 8));
    // Both lookups are compared by address: they must return this very entry, which also fails if
    // another interface with the same IID or name is found first.
    EXPECT_EQ(find_interface(*itf.iid), &itf);
    EXPECT_EQ(find_interface(itf.name), &itf);
    bool dual = itf.flavor == InterfaceFlavor::Dual;
    for (const MemberDesc& m : itf.members) {
      SCOPED_TRACE(std::string(itf.name) + "." + m.name);
      // Only dual interfaces carry bindings; a member of any other flavor must have none.
      EXPECT_EQ(m.binding != nullptr, dual);
      // The description lists members in the order of the C++ declarations.
      if (m.binding) {
        EXPECT_EQ(m.binding->slot(), vtable_slot(itf, m));
      }
      // A property's get and put share name and dispid; a get returns its value.
      if (m.kind == MemberKind::PropGet) {
        // This must be an assertion that stops the test, since back() on an empty list is
        // undefined.
        ASSERT_FALSE(m.params.empty());
        EXPECT_EQ(m.params.back().dir, ParamDir::OutRetval);
      }
      if (m.kind == MemberKind::PropPut) {
        const MemberDesc* get = find_member(itf, m.dispid, MemberKind::PropGet);
        // A write-only property has no get, so a missing one is accepted.
        if (get) {
          EXPECT_STREQ(get->name, m.name);
        }
      }
    }
  }
  EXPECT_EQ(iids.size(), 17u);

  // Every enumeration counts from 0 without gaps; the two with ten and six
  // constants are the long ones.
  for (const EnumDesc& e : lib.enums)
    for (std::size_t i = 0; i < e.constants.size(); ++i)
      EXPECT_EQ(e.constants[i].value, static_cast<int>(i)) << e.name;
  EXPECT_EQ(find_enum("ZelVSAudioVolume")->constants.size(), 10u);
  EXPECT_EQ(find_enum("ZelVSFTPContextPutType")->constants.size(), 6u);
  EXPECT_STREQ(find_enum("ZelVSCBR")->constants[8].name, "zelCBR3Mb");
}

TEST(TypeLibrary, MembersFollowTheVtableOrder) {
  const InterfaceDesc& base = *find_interface(IID_IZelVSBase);
  // Hue's getter and setter sit apart: the audio and CBR members come between.
  EXPECT_STREQ(base.members[11].name, "Hue");
  // Slots count from the start of the vtable: three for IUnknown and four for IDispatch come
  // first, so member 11 lands in slot 11 + 7 = 18.
  EXPECT_EQ(vtable_slot(base, base.members[11]), 18u);
  EXPECT_STREQ(base.members[24].name, "Hue");
  EXPECT_EQ(base.members[24].kind, MemberKind::PropPut);
  const InterfaceDesc& ftp = *find_interface(IID_IZelVSFTP);
  EXPECT_STREQ(ftp.members[6].name, "Port");
  EXPECT_EQ(ftp.members[6].kind, MemberKind::PropPut);
  EXPECT_STREQ(ftp.members[7].name, "Send");
}

// Gives each test two fresh objects linked to one FakeControl, which starts disconnected and
// collects the error codes they raise. The client pointer is only the address of an int, so tests
// must stay with members that do not use it. Each object starts with the reference from its
// creation, which TearDown releases.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control.connected = false;
    base->SetLinks(&control, reinterpret_cast<vistrel::CommandLineClient*>(&unused));
    gpio->SetLinks(&control, reinterpret_cast<vistrel::CommandLineClient*>(&unused));
  }
  void TearDown() override {
    base->Release();
    gpio->Release();
  }

  static DISPID id_of(IDispatch* d, const char16_t* name) {
    DISPID id = 0;
    // GetIDsOfNames takes non-const strings, hence the cast on a literal.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }

  FakeControl control;
  int unused = 0;
  vistrel::config::ZelBaseConfig* base = new vistrel::config::ZelBaseConfig;
  vistrel::config::ZelVSGPIOCtl* gpio = new vistrel::config::ZelVSGPIOCtl;
};

TEST_F(DispatchTest, NamesMapToDispidsWithoutRegardToCase) {
  EXPECT_EQ(id_of(base, u"Brightness"), 4);
  EXPECT_EQ(id_of(base, u"FRAMERATE"), 9);
  EXPECT_EQ(id_of(gpio, u"value"), 4);

  DISPID ids[2];
  // The first name is the member and those after it are its parameters, whose ids are their
  // positions: sPort is the first parameter of Value, so it gets 0.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Value"), const_cast<LPOLESTR>(u"sPort")};
  EXPECT_EQ(gpio->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[1], 0);

  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Sharpness")};
  EXPECT_EQ(base->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
  // The failed lookup must overwrite the id left from the call above.
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(DispatchTest, InvokeRunsTheMemberAndReportsItsFailure) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The control is disconnected, so the getter itself fails. Invoke then returns DISP_E_EXCEPTION
  // and carries the member's own result in scode, while the control still receives the member's
  // code 2050.
  EXPECT_EQ(base->Invoke(id_of(base, u"Brightness"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                         &result, &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(control.codes(), std::vector<short>{2050});
}

TEST_F(DispatchTest, PutTakesItsValueConvertedToTheDeclaredType) {
  // Connected, so the failure comes from the value check (1026) and not from the missing
  // connection (2050).
  control.connected = true;
  VARIANT value;
  value.vt = VT_I4;
  value.lVal = 4;  // refused by the member: only the four named resolutions
  // A property put passes its new value as a named argument with this id, hence one argument and
  // one name in params.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  EXCEPINFO info{};
  EXPECT_EQ(base->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(control.codes(), std::vector<short>{1026});
}

// Each call here must be refused before the member runs. The control is disconnected, so a
// Brightness getter that did run would leave 2050 behind; the empty code list at the end shows
// that none did.
TEST_F(DispatchTest, ArgumentsThatDoNotFitNeverReachTheMember) {
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"bright");
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&text, &put, 1, 1};
  // Starts at a value no index here can have, so the 0 below proves that Invoke wrote it.
  UINT bad = 99;
  EXPECT_EQ(base->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &bad),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 0u);
  VariantClear(&text);

  VARIANT big;
  big.vt = VT_I4;
  big.lVal = 70000;  // does not fit the member's short
  params.rgvarg = &big;
  EXPECT_EQ(base->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &bad),
            DISP_E_OVERFLOW);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Value needs its sPort argument even for a get, so an empty argument list is a wrong count.
  EXPECT_EQ(gpio->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(base->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The interface argument of Invoke is reserved and must be IID_NULL, even though IDispatch is a
  // real interface.
  EXPECT_EQ(
      base->Invoke(4, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
      DISP_E_UNKNOWNINTERFACE);
  EXPECT_TRUE(control.codes().empty());
}

TEST(Dispatch, MembersThatDoNothingSucceedThroughInvoke) {
  auto* smtp = new vistrel::config::ZelVSSMTPConfig;  // not even linked
  VARIANT server;
  server.vt = VT_I2;
  server.iVal = 1;
  DISPPARAMS params{&server, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(smtp->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr),
            S_OK);
  // The result has the getter's type, not the VT_I2 of the argument; VariantInit had left it
  // empty.
  EXPECT_EQ(result.vt, VT_I4);
  smtp->Release();

  auto* system = new vistrel::config::ZelVSSystemConfig;
  BSTR key = SysAllocString(u"key");
  VARIANT ref;
  // The variant holds the address of the local BSTR, so the string stays with the test, which
  // checks that it is unchanged and frees it.
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &key;
  DISPPARAMS set_key{&ref, nullptr, 1, 0};
  EXPECT_EQ(system->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &set_key, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(std::u16string(key), u"key");
  SysFreeString(key);
  system->Release();
}

}  // namespace

namespace {

// An event-channel object that answers GetMotionRegion with fixed values, to
// see out-parameters come back through Invoke.
class RegionProbe : public vistrel::registration::DispatchImpl<IZelVSEventChannel> {
 public:
  // The probe lives on the stack, so reference counting does nothing and Release must not delete
  // it.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Connect(ZelVSEvtConnectMode mode) override {
    last_mode = mode;
    return S_OK;
  }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT SetMotionRegion(ZelVSEvtConnectMode mode, short region, short lx, short, short,
                          short) override {
    last_mode = mode;
    last_region = region;
    last_lx = lx;
    return S_OK;
  }
  HRESULT GetMotionRegion(ZelVSEvtConnectMode, short region, short* lx, short* ly, short* rx,
                          short* ry) override {
    *lx = static_cast<short>(region * 10);
    *ly = 11;
    *rx = 12;
    *ry = 13;
    return S_OK;
  }

  // The recorded values start at -1, which none of the calls below pass, so a member that was not
  // reached shows up.
  int last_mode = -1;
  short last_region = -1;
  short last_lx = -1;
};

TEST(Dispatch, OutParametersComeBackThroughTheCallersReferences) {
  RegionProbe probe;
  short lx = 0, ly = 0;
  VARIANT rx_holder, ry_holder;
  VariantInit(&rx_holder);
  VariantInit(&ry_holder);
  // rgvarg is in reverse order: pRy, pRx, pLy, pLx, RegionNumber, mode.
  VARIANT args[6];
  // These two references point at empty variants, so Invoke must set both type and value there,
  // whereas pLy and pLx write straight into shorts.
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &ry_holder;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &rx_holder;
  args[2].vt = VT_BYREF | VT_I2;
  args[2].piVal = &ly;
  args[3].vt = VT_BYREF | VT_I2;
  args[3].piVal = &lx;
  args[4].vt = VT_I4;
  args[4].lVal = 3;
  args[5].vt = VT_I2;
  args[5].iVal = 1;
  DISPPARAMS params{args, nullptr, 6, 0};
  EXPECT_EQ(probe.Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  // Region 3 gives 3 * 10 = 30, which shows that the VT_I4 argument reached the member as a short.
  EXPECT_EQ(lx, 30);
  EXPECT_EQ(ly, 11);
  // iVal is meaningful only once the type is VT_I2, so a wrong type stops the test here.
  ASSERT_EQ(rx_holder.vt, VT_I2);
  EXPECT_EQ(rx_holder.iVal, 12);
  ASSERT_EQ(ry_holder.vt, VT_I2);
  EXPECT_EQ(ry_holder.iVal, 13);

  // An out-parameter passed by value is refused, and names its argument.
  args[3].vt = VT_I2;
  args[3].iVal = 0;
  UINT bad = 99;
  EXPECT_EQ(probe.Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &bad),
            DISP_E_TYPEMISMATCH);
  // The index counts in rgvarg's reversed order: pLx is parameter 2 from the left, so it is entry
  // 5 - 2 = 3.
  EXPECT_EQ(bad, 3u);
}

TEST(Dispatch, InArgumentsMayComeByReferenceAndByName) {
  RegionProbe probe;
  short region = 7;
  VARIANT text_lx;
  text_lx.vt = VT_BSTR;
  // Text must be converted to the member's short, giving -5.
  text_lx.bstrVal = SysAllocString(u"-5");
  VARIANT args[6];
  for (VARIANT& a : args) {
    a.vt = VT_I2;
    a.iVal = 0;
  }
  // Named: Lx (position 2) and RegionNumber (position 1); positional: mode,
  // as a reference to a variant.
  VARIANT mode;
  mode.vt = VT_I4;
  mode.lVal = 1;
  args[0] = text_lx;
  args[1].vt = VT_BYREF | VT_I2;
  args[1].piVal = &region;
  args[5].vt = VT_BYREF | VT_VARIANT;
  args[5].pvarVal = &mode;
  // Names pair with the first five entries of args, so args[0] goes to position 2 and args[1] to
  // position 1. The entry left over, args[5], is positional and fills position 0, the mode.
  DISPID named[] = {2, 1, 3, 4, 5};
  DISPPARAMS params{args, named, 6, 5};
  EXPECT_EQ(probe.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(probe.last_region, 7);
  EXPECT_EQ(probe.last_mode, 1);
  EXPECT_EQ(probe.last_lx, -5);
  VariantClear(&text_lx);

  // The same position named twice.
  DISPID twice[] = {2, 2, 3, 4, 5};
  params.rgdispidNamedArgs = twice;
  // Six arguments still arrive, so the count alone looks right, but position 2 is filled twice and
  // position 1, RegionNumber, stays empty.
  EXPECT_EQ(probe.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
}

}  // namespace
