#pragma once
// A ready-made sink for the control's events: derive from ZelVSEventSink,
// override the callbacks you need, create it with new and connect it:
//
//   struct MySink : vistrel::ZelVSEventSink {
//     void OnError(short code, const std::string& message) override { ... }
//   };
//   auto* sink = new MySink;          // one reference, held by you
//   sink->Advise(control);            // control: any interface of the control
//   ...
//   sink->Unadvise();
//   sink->Release();
//
// Callbacks run on whichever thread raised the event (the host's thread, the
// control's worker threads, the channel threads), one after another for one
// event; texts arrive as 8-bit text in the system code page.
#include <atomic>
#include <string>

#include "vistrel.h"

namespace vistrel {

class ZelVSEventSink : public _IZelVSQTREvents {
 public:
  virtual void OnError(short /*code*/, const std::string& /*message*/) {}
  virtual void OnRS485Received(const std::string& /*message*/, const std::string& /*reserved*/) {}
  virtual void OnEventChannelReported(const std::string& /*message*/,
                                      const std::string& /*reserved*/) {}

  // Connects to the control's connection point for _IZelVSQTREvents.
  HRESULT Advise(IUnknown* control) {
    if (control == nullptr) return E_POINTER;
    if (point_ != nullptr) return E_UNEXPECTED;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = control->QueryInterface(IID_IConnectionPointContainer,
                                         reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(DIID__IZelVSQTREvents, &point);
    container->Release();
    if (FAILED(hr)) return hr;
    return AdviseOn(point);
  }
  // Connects to a connection point directly (takes over `point`'s reference).
  HRESULT AdviseOn(IConnectionPoint* point) {
    if (point == nullptr) return E_POINTER;
    const HRESULT hr = point->Advise(this, &cookie_);
    if (FAILED(hr)) {
      point->Release();
      return hr;
    }
    point_ = point;
    return S_OK;
  }
  HRESULT Unadvise() {
    if (point_ == nullptr) return S_FALSE;
    const HRESULT hr = point_->Unadvise(cookie_);
    point_->Release();
    point_ = nullptr;
    cookie_ = 0;
    return hr;
  }

  // IUnknown: counted across threads; the last Release deletes the sink.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IZelVSQTREvents) {
      *object = static_cast<_IZelVSQTREvents*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: only Invoke carries meaning for a sink.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if (dispid < DISPID_ZELVS_ERROR || dispid > DISPID_ZELVS_EVENTCHANNELREPORTED)
      return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 2 || params->rgvarg == nullptr)
      return DISP_E_BADPARAMCOUNT;
    // Arguments arrive in reverse order: rgvarg[1] is the first parameter.
    std::string second;
    if (!TextOf(params->rgvarg[0], second)) return DISP_E_TYPEMISMATCH;
    if (dispid == DISPID_ZELVS_ERROR) {
      VARIANT code;
      VariantInit(&code);
      if (FAILED(VariantChangeType(&code, &params->rgvarg[1], 0, VT_I2)))
        return DISP_E_TYPEMISMATCH;
      OnError(code.iVal, second);
      return S_OK;
    }
    std::string first;
    if (!TextOf(params->rgvarg[1], first)) return DISP_E_TYPEMISMATCH;
    if (dispid == DISPID_ZELVS_RS485RECEIVED)
      OnRS485Received(first, second);
    else
      OnEventChannelReported(first, second);
    return S_OK;
  }

 protected:
  ZelVSEventSink() = default;
  virtual ~ZelVSEventSink() {
    if (point_ != nullptr) point_->Release();
  }

 private:
  static bool TextOf(const VARIANT& arg, std::string& out) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &arg, 0, VT_BSTR))) return false;
    out = TextFromBstr(text.bstrVal);
    VariantClear(&text);
    return true;
  }

  std::atomic<ULONG> refs_{1};
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace vistrel
