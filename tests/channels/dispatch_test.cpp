// The channel members reached by name through IDispatch, as a script host
// calls them: arguments in reverse order, out-values by reference.
#include <gtest/gtest.h>

#include "fixture.h"

namespace channels_test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;

// Looks up one name. The id starts as DISPID_UNKNOWN, so a failed lookup does not hand Invoke an
// uninitialized number. The cast is needed because GetIDsOfNames takes pointers to non-const text.
DISPID IdOf(IDispatch* object, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "name";
  return id;
}

// Invokes a method with the arguments in declaration order.
HRESULT Call(IDispatch* object, const char16_t* name, std::vector<VARIANT> args) {
  // DISPPARAMS expects the last argument first: mode, 5, 1, 2, 30, 40 is passed as 40, 30, 2, 1,
  // 5, mode.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = object->Invoke(IdOf(object, name), IID_NULL, 0, DISPATCH_METHOD, &params,
                                    &result, nullptr, nullptr);
  // Just the result is cleared. The arguments borrow their strings and shorts from the caller, who
  // still owns them.
  VariantClear(&result);
  return hr;
}

// Modes, region numbers and coordinates all go in as 32-bit values, so fitting them to the
// method's parameter types is left to Invoke.
VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Passes an out-parameter: the method writes through the pointer, so the target must live until
// the call has returned.
VARIANT ShortRef(short* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I2;
  v.piVal = target;
  return v;
}

// Borrows the BSTR without copying it. The variant must not be cleared, since the Text that made
// the string frees it.
VARIANT TextArg(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

TEST(ChannelsByName, MotionRegionsRoundTripThroughInvoke) {
  Device device;
  IDispatch* events = device.channels.events;
  ASSERT_EQ(
      Call(events, u"SetMotionRegion", {I4(zelEvtModeTCP), I4(5), I4(1), I4(2), I4(30), I4(40)}),
      S_OK);
  EXPECT_EQ(device.server.motion_region(5), (std::array<int, 4>{1, 2, 30, 40}));
  short v[4] = {0, 0, 0, 0};
  // Written in TCP mode and read back in HTTP mode, so the region has to come from the server's
  // one store and not from anything kept per mode.
  ASSERT_EQ(Call(events, u"GetMotionRegion",
                 {I4(zelEvtModeHTTP), I4(5), ShortRef(&v[0]), ShortRef(&v[1]), ShortRef(&v[2]),
                  ShortRef(&v[3])}),
            S_OK);
  EXPECT_EQ((std::array<short, 4>{v[0], v[1], v[2], v[3]}), (std::array<short, 4>{1, 2, 30, 40}));
  EXPECT_TRUE(device.channels.control.codes().empty());
}

TEST(ChannelsByName, SendAndControlThroughInvoke) {
  Device device;
  // Named locals keep both strings allocated until the test ends, well past the calls that borrow
  // them.
  Text bytes("0a0B");
  Text path("preset?go=1");
  ASSERT_EQ(Call(device.channels.rs485, u"Send", {TextArg(bytes)}), S_OK);
  ASSERT_TRUE(device.channels.control.WaitForRs485(1));
  // The echo is the inverted input: 0a becomes f5 and 0B becomes f4.
  EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{"f5f4\r\n"}));
  ASSERT_EQ(Call(device.channels.ptz, u"Control", {TextArg(path), I4(0), I4(0)}), S_OK);
  EXPECT_TRUE(device.server.WaitForLine(Channel::ptz, "preset?go=1", 3s));
  ASSERT_EQ(Call(device.channels.events, u"Connect", {I4(zelEvtModeTCP)}), S_OK);
  // Waiting for a heartbeat line makes sure the channel is logged in and beating before it is
  // closed by name.
  EXPECT_TRUE(device.server.WaitForLine(Channel::event, "HEART", 2s));
  EXPECT_EQ(Call(device.channels.events, u"Disconnect", {}), S_OK);
}

}  // namespace
}  // namespace channels_test
