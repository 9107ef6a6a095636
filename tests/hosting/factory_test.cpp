// The module's class object: what it makes, aggregation, and the count that
// lets the module unload.
#include <gtest/gtest.h>

#include "test_container.h"

namespace vistrel::test {
namespace {

// An outer object that aggregates the control, as a container's extender
// object would: it holds the inner unknown and hands out the control's
// interfaces as its own.
class Outer final : public IUnknown {
 public:
  ComPtr<IUnknown> inner;
  int refs = 1;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ClassFactory, MakesOnlyTheControl) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, nullptr), E_POINTER);
  // The configuration objects exist only behind a control.
  for (const IID* iid :
       {&IID_IZelVSQTR, &IID_IZelVSBase, &IID_IZelVSLOG, &IID_IZelVSSystem, &IID_IZelVSSMTP,
        &IID_IZelVSUser, &IID_IZelVSRS485, &IID_IZelVSEmbeddedMotionDection, &IID_IZelVSSNTP,
        &IID_IZelVSFTP, &IID_IZelVSNet, &IID_IZelVSEventChannel, &IID_IZelVSPTZ, &IID_IZelVSGPIO,
        &IID_IZelVSPPPOE, &IID_IZelVSUtility, &DIID__IZelVSQTREvents, &LIBID_VISTRELLib}) {
    EXPECT_EQ(DllGetClassObject(*iid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
  }
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  ComPtr<IZelVSQTR> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelVSQTR, control.ReceiveVoid()), S_OK);
  short timeout = 0;
  EXPECT_EQ(control->get_TimeOut(&timeout), S_OK);
  EXPECT_EQ(timeout, 10000);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, control.ReceiveVoid()),
            E_NOINTERFACE);
}

TEST(ClassFactory, CanUnloadOnlyWhenNothingIsAlive) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  ComPtr<IZelVSQTR> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelVSQTR, control.ReceiveVoid()), S_OK);
  ComPtr<IZelVSBase> base;
  ASSERT_EQ(control->get_Base(base.Receive()), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the control, its objects and the lock

  base.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  control.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock
  ASSERT_EQ(DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, AggregatedControlDelegatesToItsOuterObject) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  Outer outer;
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IZelVSQTR, &refused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.ReceiveVoid()), S_OK);
  EXPECT_EQ(outer.refs, 1);  // the inner unknown does not count on its outer object

  // Every interface reached through the outer object is the outer object's:
  // its IUnknown is the outer one and its references are counted there.
  ComPtr<IZelVSQTR> control;
  ASSERT_EQ(outer.QueryInterface(IID_IZelVSQTR, control.ReceiveVoid()), S_OK);
  EXPECT_EQ(outer.refs, 2);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(control->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
  EXPECT_EQ(identity.Get(), &outer);
  identity.Reset();
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.ReceiveVoid()), S_OK);
  ASSERT_EQ(ole->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
  EXPECT_EQ(identity.Get(), &outer);
  identity.Reset();
  // The inner unknown stays itself.
  ComPtr<IUnknown> inner_identity;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, inner_identity.ReceiveVoid()), S_OK);
  EXPECT_EQ(inner_identity.Get(), outer.inner.Get());
  inner_identity.Reset();

  short timeout = 0;
  EXPECT_EQ(control->put_TimeOut(1234), S_OK);
  EXPECT_EQ(control->get_TimeOut(&timeout), S_OK);
  EXPECT_EQ(timeout, 1234);
  ole.Reset();
  control.Reset();
  EXPECT_EQ(outer.refs, 1);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  outer.inner.Reset();  // the outer object lets go: the control goes
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, ControlAnswersForItsInterfacesWithOneIdentity) {
  EmbeddedControl control;
  ASSERT_EQ(CreateThroughFactory(control), S_OK);
  const IID* answered[] = {&IID_IZelVSQTR,
                           &IID_IDispatch,
                           &IID_IViewObjectEx,
                           &IID_IViewObject2,
                           &IID_IViewObject,
                           &IID_IOleInPlaceObjectWindowless,
                           &IID_IOleInPlaceObject,
                           &IID_IOleWindow,
                           &IID_IOleInPlaceActiveObject,
                           &IID_IOleControl,
                           &IID_IOleObject,
                           &IID_IPersistStreamInit,
                           &IID_IPersist,
                           &IID_ISupportErrorInfo,
                           &IID_IConnectionPointContainer,
                           &IID_ISpecifyPropertyPages,
                           &IID_IQuickActivate,
                           &IID_IPersistStorage,
                           &IID_IDataObject,
                           &IID_IProvideClassInfo,
                           &IID_IProvideClassInfo2};
  for (const IID* iid : answered) {
    ComPtr<IUnknown> itf;
    ASSERT_EQ(control.unknown->QueryInterface(*iid, itf.ReceiveVoid()), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
    EXPECT_EQ(identity.Get(), control.unknown.Get());
    // And back again from that interface to every other one.
    ComPtr<IUnknown> round_trip;
    EXPECT_EQ(itf->QueryInterface(IID_IOleObject, round_trip.ReceiveVoid()), S_OK);
  }
  // No property-bag persistence, nothing that declares it safe for scripts.
  for (const IID* iid :
       {&IID_IPersistPropertyBag, &IID_IObjectSafety, &IID_IClassFactory, &IID_IZelVSBase}) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(control.unknown->QueryInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
}

}  // namespace
}  // namespace vistrel::test
