/*
 * Supplies do-nothing overrides for the COM interface behind ControlServices, so a fake control
 * can be written by overriding a handful of members. Calls end here without changing any state:
 * the class has no fields, and the HRESULT members report failure whatever they are given.
 * Lifetime is outside the reference count, so whoever creates the object must keep it alive while
 * pointers to it are in use.
 */
#pragma once
// The control with nothing behind it: every member of its interface answers
// E_NOTIMPL, QueryInterface answers E_NOINTERFACE, and the object is not
// counted. A test's fake control derives from it and plays only the members
// its tests use, plus the ControlServices operations.
#include "core/control_services.h"

namespace vistrel::test {

class ControlStub : public ControlServices {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    // COM callers expect a null pointer after a failed query, so the out parameter is cleared; a
    // null `object` is skipped and gets the same E_NOINTERFACE.
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  // A fixed 1 instead of a count: Release never reaches 0 and never deletes, so an instance may be
  // a local or a member of a test.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT Connect(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
  // The getters leave their out parameter untouched, so a caller must look at the HRESULT before
  // using the pointer.
  HRESULT get_Base(IZelVSBase**) override { return E_NOTIMPL; }
  HRESULT get_Log(IZelVSLOG**) override { return E_NOTIMPL; }
  HRESULT get_System(IZelVSSystem**) override { return E_NOTIMPL; }
  HRESULT get_SMTP(IZelVSSMTP**) override { return E_NOTIMPL; }
  HRESULT get_User(IZelVSUser**) override { return E_NOTIMPL; }
  HRESULT get_RS485(IZelVSRS485**) override { return E_NOTIMPL; }
  HRESULT get_EmbededMotionDetection(IZelVSEmbeddedMotionDection**) override { return E_NOTIMPL; }
  HRESULT get_SNTP(IZelVSSNTP**) override { return E_NOTIMPL; }
  HRESULT get_FTP(IZelVSFTP**) override { return E_NOTIMPL; }
  HRESULT get_Net(IZelVSNet**) override { return E_NOTIMPL; }
  HRESULT get_TimeOut(short*) override { return E_NOTIMPL; }
  HRESULT put_TimeOut(short) override { return E_NOTIMPL; }
  HRESULT get_EventChannel(IZelVSEventChannel**) override { return E_NOTIMPL; }
  HRESULT get_PTZ(IZelVSPTZ**) override { return E_NOTIMPL; }
  HRESULT get_GPIO(IZelVSGPIO**) override { return E_NOTIMPL; }
  HRESULT get_PPPOE(IZelVSPPPOE**) override { return E_NOTIMPL; }
  HRESULT get_Utility(IZelVSUtility**) override { return E_NOTIMPL; }
  HRESULT get_IsConnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsConnecting(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsDisconnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT StartSaveFile(BSTR, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT StopSaveFile() override { return E_NOTIMPL; }
};

}  // namespace vistrel::test
