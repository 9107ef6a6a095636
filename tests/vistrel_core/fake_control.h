#pragma once
// A stand-in for the control as its sub-objects see it: credentials, the
// connected flag and TimeOut, and the three raising operations wired to a
// real connection point, so tests watch the Error events a host would get.
#include <cstring>

#include "control/control_link.h"
#include "control/event_reporter.h"
#include "control/event_source.h"

namespace vistrel::test {

class FakeControl final : public ControlLink {
 public:
  EventSource& Events() { return source_; }
  void SetCredentials(const char* address, const char* user, const char* password) {
    Copy(address_, address);
    Copy(user_, user);
    Copy(password_, password);
  }
  bool connected = true;
  short timeout = 10000;

  // ControlLink
  void CopyServerAddress(char* buffer) override { std::memcpy(buffer, address_, kTextSize); }
  void CopyUserName(char* buffer) override { std::memcpy(buffer, user_, kTextSize); }
  void CopyPassword(char* buffer) override { std::memcpy(buffer, password_, kTextSize); }
  void ReportError(short code) override { reporter_.ReportError(code); }
  void ReportRS485Received(const char* text, const char* reserved) override {
    reporter_.ReportRS485Received(text, reserved);
  }
  void ReportEventChannelReported(const char* text, const char* reserved) override {
    reporter_.ReportEventChannelReported(text, reserved);
  }

  // IZelVSQTR: what sub-objects use works; the rest is not part of the fake.
  HRESULT get_IsConnected(VARIANT_BOOL* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = connected ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_TimeOut(short* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = timeout;
    return S_OK;
  }
  HRESULT put_TimeOut(short newVal) override {
    timeout = newVal;
    return S_OK;
  }
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Connect(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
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
  HRESULT get_EventChannel(IZelVSEventChannel**) override { return E_NOTIMPL; }
  HRESULT get_PTZ(IZelVSPTZ**) override { return E_NOTIMPL; }
  HRESULT get_GPIO(IZelVSGPIO**) override { return E_NOTIMPL; }
  HRESULT get_PPPOE(IZelVSPPPOE**) override { return E_NOTIMPL; }
  HRESULT get_Utility(IZelVSUtility**) override { return E_NOTIMPL; }
  HRESULT get_IsConnecting(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsDisconnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT StartSaveFile(BSTR, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT StopSaveFile() override { return E_NOTIMPL; }

 private:
  static void Copy(char* field, const char* text) {
    std::memset(field, 0, kTextSize);
    std::strncpy(field, text, kTextSize - 1);
  }

  char address_[kTextSize] = {};
  char user_[kTextSize] = {};
  char password_[kTextSize] = {};
  EventSource source_;
  EventReporter reporter_{source_};
};

}  // namespace vistrel::test
