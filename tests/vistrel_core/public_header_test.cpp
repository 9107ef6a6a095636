// The public headers stand on their own: this file includes nothing else
// first, and a host-style object can implement the event interface.
#include "vistrel_event_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// It overrides only the error handler, which shows that a host need not implement the other
// events.
struct CountingSink : vistrel::ZelVSEventSink {
  int errors = 0;
  void OnError(short, const std::string&) override { ++errors; }
};

TEST(PublicHeader, SinkAnswersTheEventInterfaceAndCountsReferences) {
  // The new object holds one reference and a successful QueryInterface adds another, so the two
  // releases at the end return 1 and then 0. The refused interface must set its out pointer to
  // null and add no reference.
  auto* sink = new CountingSink;
  IDispatch* events = nullptr;
  ASSERT_EQ(sink->QueryInterface(DIID__IZelVSQTREvents, reinterpret_cast<void**>(&events)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_IZelVSQTR, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // Invoke takes its arguments in reverse order, so the message, the last parameter of OnError, is
  // in args[0] and the code is in args[1].
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(u"Invalid parameter!");
  args[1].vt = VT_I2;
  args[1].iVal = 1026;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(events->Invoke(DISPID_ZELVS_ERROR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                           &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(events->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The array still holds two values, but the count alone decides, so the call is refused.
  params.cArgs = 1;
  EXPECT_EQ(events->Invoke(DISPID_ZELVS_ERROR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                           &params, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // Of the three Invoke calls only the first may reach the handler.
  EXPECT_EQ(sink->errors, 1);
  // The caller still owns the arguments after Invoke, so the string is freed here.
  VariantClear(&args[0]);
  EXPECT_EQ(events->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace

namespace {

// The vtable slot of a virtual member (Itanium C++ ABI: the pointer holds
// 1 + the slot's byte offset).
template <typename F>
std::size_t SlotOf(F member) {
  // On x86-64 a pointer to member is two words, and the lowest bit of the first marks a virtual
  // member. For slot 7 the first word is 1 + 7 * 8 = 57, and (57 - 1) / 8 gives 7 again.
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(F) == sizeof(Representation));
  Representation r;
  // Copying the bytes avoids reading the member pointer through an unrelated type.
  std::memcpy(&r, &member, sizeof r);
  return (r.pointer - 1) / sizeof(void*);
}

// The call layout is binding: sub-objects call IsConnected and the TimeOut
// get through the control's vtable, and hosts compiled against it rely on it.
TEST(PublicHeader, ControlMembersKeepTheirSlots) {
  // The entries pair up by position with the expected list below, so both must keep the same order
  // and length.
  const std::size_t slots[] = {SlotOf(&IZelVSQTR::QueryInterface),
                               SlotOf(&IZelVSQTR::Invoke),
                               SlotOf(&IZelVSQTR::Connect),
                               SlotOf(&IZelVSQTR::Disconnect),
                               SlotOf(&IZelVSQTR::get_Base),
                               SlotOf(&IZelVSQTR::get_Log),
                               SlotOf(&IZelVSQTR::get_System),
                               SlotOf(&IZelVSQTR::get_SMTP),
                               SlotOf(&IZelVSQTR::get_User),
                               SlotOf(&IZelVSQTR::get_RS485),
                               SlotOf(&IZelVSQTR::get_EmbededMotionDetection),
                               SlotOf(&IZelVSQTR::get_SNTP),
                               SlotOf(&IZelVSQTR::get_FTP),
                               SlotOf(&IZelVSQTR::get_Net),
                               SlotOf(&IZelVSQTR::get_TimeOut),
                               SlotOf(&IZelVSQTR::put_TimeOut),
                               SlotOf(&IZelVSQTR::get_EventChannel),
                               SlotOf(&IZelVSQTR::get_PTZ),
                               SlotOf(&IZelVSQTR::get_GPIO),
                               SlotOf(&IZelVSQTR::get_PPPOE),
                               SlotOf(&IZelVSQTR::get_Utility),
                               SlotOf(&IZelVSQTR::get_IsConnecting),
                               SlotOf(&IZelVSQTR::get_IsConnected),
                               SlotOf(&IZelVSQTR::get_IsDisconnected),
                               SlotOf(&IZelVSQTR::StartSaveFile),
                               SlotOf(&IZelVSQTR::StopSaveFile)};
  // QueryInterface is slot 0 and Invoke is slot 6, the last of the seven members inherited through
  // IDispatch, so the control's own members begin at 7. A member inserted among them would shift
  // every later one: get_TimeOut is expected at 19 and get_IsConnected at 27.
  const std::size_t expected[] = {0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(slots[i], expected[i]) << "member " << i;
}

// InterfaceSupportsErrorInfo sits between the last dispatch member and the extra one, at 14
// between 13 and 15 for GPIO and at 23 between 22 and 24 for Net. Checking the neighbours as well
// shows which side moved when a slot changes.
TEST(PublicHeader, ExtraMembersFollowTheDispatchMembers) {
  EXPECT_EQ(SlotOf(&IZelVSGPIO::put_Value), 13u);
  EXPECT_EQ(SlotOf(&IZelVSGPIO::InterfaceSupportsErrorInfo), 14u);
  EXPECT_EQ(SlotOf(&IZelVSGPIO::put_Direction), 15u);
  EXPECT_EQ(SlotOf(&IZelVSNet::put_DNSClientEnabled), 22u);
  EXPECT_EQ(SlotOf(&IZelVSNet::InterfaceSupportsErrorInfo), 23u);
  EXPECT_EQ(SlotOf(&IZelVSNet::put_MacAddress), 24u);
  EXPECT_EQ(SlotOf(&IZelVSBase::put_Hue), 31u);  // after CBR, as the type library orders it
}

}  // namespace
