#pragma once
// A stand-in for the control as the configuration objects see it: a
// connection state, credentials, a time-out, and the codes it was asked to
// report.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "control/control_link.h"

namespace config_test {

class FakeControl : public vistrel::ControlLink {
 public:
  bool connected = true;
  short timeout_ms = 500;
  std::string address = "127.0.0.1";
  std::string user = "admin";
  std::string password = "admin";

  std::vector<short> codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }
  void clear_codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.clear();
  }

  // The parts the configuration objects use.
  HRESULT get_IsConnected(VARIANT_BOOL* p) override {
    *p = connected ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_TimeOut(short* p) override {
    *p = timeout_ms;
    return S_OK;
  }
  void CopyServerAddress(char* buffer) override { copy(address, buffer); }
  void CopyUserName(char* buffer) override { copy(user, buffer); }
  void CopyPassword(char* buffer) override { copy(password, buffer); }
  void ReportError(short code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
  }
  void ReportRS485Received(const char*, const char*) override {}
  void ReportEventChannelReported(const char*, const char*) override {}

  // The rest of the control is not used here.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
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
  HRESULT put_TimeOut(short) override { return E_NOTIMPL; }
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
  static void copy(const std::string& from, char* buffer) {
    std::memset(buffer, 0, kTextSize);
    std::strncpy(buffer, from.c_str(), kTextSize - 1);
  }

  mutable std::mutex mutex_;
  std::vector<short> codes_;
};

}  // namespace config_test
