#pragma once
// The failure codes that the control raises in its Error event, each with a
// fixed English message.
#include <cstddef>

namespace vistrel {

enum ErrorCode : short {
  kErrorSuccess = 1,         // never raised
  kErrorInvalidCode = 1025,  // no message of its own: raised with "Invalid error code!"
  kErrorInvalidParameter = 1026,
  kErrorUnknownInternal = 1027,
  kErrorDrawDibOpen = 1028,
  kErrorInitConnection = 1029,
  kErrorLogin = 1030,
  kErrorConnect = 1031,
  kErrorStartStream = 1033,
  kErrorStreamInformation = 1034,
  kErrorAviInitialize = 1036,
  kErrorAviCreateStream = 1037,
  kErrorAviStreamFormat = 1038,
  kErrorWriteStream = 1039,
  kErrorSaveRunning = 1040,
  kErrorAlreadyConnected = 1041,
  kErrorCreateCaptureLib = 1042,
  kErrorCreateDecoderLib = 1043,
  kErrorInitDecoderLib = 1044,
  kErrorRecordingDisconnected = 1045,
  kErrorInputPortNotWritable = 1046,
  kErrorWaitTimeout = 2048,
  kErrorWaitTimeout2 = 2049,
  kErrorDisconnected = 2050,
  kErrorCommandConnect = 4608,
  kErrorCommandTimeout = 4609,
  kErrorConfigServer = 4610,
  kErrorServerRespondFail = 4611,
  kErrorRs485Connect = 4612,
  kErrorRs485Thread = 4613,
  kErrorRs485Send = 4614,
  kErrorRs485Port = 4615,
  kErrorDnsEnable = 4616,
  kErrorMtu = 4617,
  kErrorPtzInitialize = 5632,
};

// Every message fits a buffer of this size with its terminator.
constexpr std::size_t kErrorTextSize = 128;

// Copies the message of `code`, or "Invalid error code!" for a code without
// one, into `buffer` (kErrorTextSize bytes).
void GetErrorText(short code, char* buffer);

// The process-wide error-text table. Every control holds one reference from
// construction to release: the first reference creates the table, the last
// one destroys it. It carries no per-control state, so lookups never need
// the reference; holding it keeps the table's lifetime tied to the controls.
class ErrorTextTable {
 public:
  static ErrorTextTable* Acquire();
  static void Release();
  // Number of references held now (for diagnostics and tests).
  static int References();

  void GetErrorText(short code, char* buffer) const;

 private:
  ErrorTextTable() = default;
};

}  // namespace vistrel
