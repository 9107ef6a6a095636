#pragma once
// A stand-in for the control as its sub-objects see it: credentials, the
// connected flag and TimeOut, and the three raising operations wired to a
// real connection point, so tests watch the Error events a host would get.
#include <cstring>

#include "../support/control_stub.h"
#include "control/event_reporter.h"
#include "control/event_source.h"

namespace vistrel::test {

class FakeControl final : public ControlStub {
 public:
  EventSource& Events() { return source_; }
  void SetCredentials(const char* address, const char* user, const char* password) {
    Copy(address_, address);
    Copy(user_, user);
    Copy(password_, password);
  }
  bool connected = true;
  short timeout = 10000;

  // ControlServices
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

  // IZelVSQTR: what sub-objects use.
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
