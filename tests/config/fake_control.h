#pragma once
// A stand-in for the control as the configuration objects see it: a
// connection state, credentials, a time-out, and the codes it was asked to
// report.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../support/control_stub.h"

namespace config_test {

class FakeControl : public vistrel::test::ControlStub {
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

 private:
  static void copy(const std::string& from, char* buffer) {
    std::memset(buffer, 0, kTextSize);
    std::strncpy(buffer, from.c_str(), kTextSize - 1);
  }

  mutable std::mutex mutex_;
  std::vector<short> codes_;
};

}  // namespace config_test
