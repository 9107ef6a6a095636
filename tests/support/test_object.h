#pragma once
// The IUnknown part of the COM objects tests write by hand: an object that
// lives in the test (never deleted), answers QueryInterface for IUnknown and
// the interfaces it names, and counts its references so a test can check
// that none leak. TestDispatch adds the IDispatch members such a stub does
// not play (everything but Invoke answers E_NOTIMPL).
#include <atomic>

#include "vistrel_com.h"

namespace kit::test {

template <class Itf, const IID*... Answered>
class TestObject : public Itf {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == *Answered) || ...)) {
      *object = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  std::atomic<ULONG> refs{1};
};

template <class Itf, const IID*... Answered>
class TestDispatch : public TestObject<Itf, &IID_IDispatch, Answered...> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

}  // namespace kit::test
