#pragma once
// What the control's sub-objects (configuration objects, channels, the
// command-line client, worker threads) may ask of the control. They hold a
// plain, non-owning pointer of this type: IsConnected and the TimeOut get go
// through IZelVSQTR as for any caller; the members below are plain calls.
#include "vistrel.h"

namespace vistrel {

class ControlServices : public IZelVSQTR {
 public:
  // Size of each credential field and of the buffers the copies go into.
  static constexpr std::size_t kTextSize = 128;

  // Copy the whole 128-byte field (NUL-terminated) into the caller's
  // 128-byte buffer.
  virtual void CopyServerAddress(char* buffer) = 0;
  virtual void CopyUserName(char* buffer) = 0;
  virtual void CopyPassword(char* buffer) = 0;

  // Raise Error(code, message) on every connected sink; code 1 raises
  // nothing. Safe on any thread; the sinks run on the caller's thread.
  virtual void ReportError(short code) = 0;
  // Raise RS485Received / EventChannelReported with the two 8-bit texts.
  virtual void ReportRS485Received(const char* text, const char* reserved) = 0;
  virtual void ReportEventChannelReported(const char* text, const char* reserved) = 0;
};

}  // namespace vistrel
