// The public headers stand on their own: this file includes nothing else
// first, and a host-style object can implement the event interface.
#include "vistrel_event_sink.h"

#include <gtest/gtest.h>

namespace {

struct CountingSink : vistrel::ZelVSEventSink {
  int errors = 0;
  void OnError(short, const std::string&) override { ++errors; }
};

TEST(PublicHeader, SinkAnswersTheEventInterfaceAndCountsReferences) {
  auto* sink = new CountingSink;
  IDispatch* events = nullptr;
  ASSERT_EQ(sink->QueryInterface(DIID__IZelVSQTREvents, reinterpret_cast<void**>(&events)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_IZelVSQTR, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(u"Invalid parameter!");
  args[1].vt = VT_I2;
  args[1].iVal = 1026;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(events->Invoke(DISPID_ZELVS_ERROR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(events->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  params.cArgs = 1;
  EXPECT_EQ(events->Invoke(DISPID_ZELVS_ERROR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(sink->errors, 1);
  VariantClear(&args[0]);
  EXPECT_EQ(events->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
