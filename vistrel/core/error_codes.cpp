/*
 * Maps an error code to its fixed English text by binary search in a constant table whose order is
 * checked while compiling. The free GetErrorText does the work and takes no lock, because the
 * table never changes; the member of the same name forwards to it. Separately, a mutex guards a
 * reference count and the one ErrorTextTable object, so each Acquire has to be matched by one
 * Release.
 */
#include "core/error_codes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace vistrel {
namespace {

struct ErrorText {
  short code;
  const char* message;
};

// Sorted by code for the lookup.
constexpr ErrorText kErrorTexts[] = {
    {kErrorInvalidParameter, "Invalid parameter!"},
    {kErrorUnknownInternal, "Unknown internal error!"},
    {kErrorDrawDibOpen, "Fail to open the DrawDib library!"},
    {kErrorInitConnection, "Fail to initialize connection!"},
    {kErrorLogin, "Fail to login Video Server!"},
    {kErrorConnect, "Fail to connect Video Server!"},
    {kErrorStartStream, "Fail to start video stream!"},
    {kErrorStreamInformation, "Fail to get stream information!"},
    {kErrorAviInitialize, "Fail to initialize AVI file!"},
    {kErrorAviCreateStream, "Fail to create AVI file stream!"},
    {kErrorAviStreamFormat, "Fail to set AVI file stream format!"},
    {kErrorWriteStream, "Fail to write stream!"},
    {kErrorSaveRunning, "Save function is running!"},
    {kErrorAlreadyConnected, "Initialize connection successfully!"},
    {kErrorCreateCaptureLib, "Fail to create capture lib!"},
    {kErrorCreateDecoderLib, "Fail to create decoder lib!"},
    {kErrorInitDecoderLib, "Fail to initialize decoder lib!"},
    {kErrorRecordingDisconnected, "Disconnect with video server!"},
    {kErrorInputPortNotWritable, "DI port can not be set value!"},
    {kErrorWaitTimeout, "Fail to connect or wait out of time!"},
    {kErrorWaitTimeout2, "Fail to connect or wait out of time!"},
    {kErrorDisconnected, "Disconnected with Server!"},
    {kErrorCommandConnect, "Fail to connect to video server!"},
    {kErrorCommandTimeout, "Timeout to wait response of server!"},
    {kErrorConfigServer, "Fail to config video server!"},
    {kErrorServerRespondFail, "Video server respond Fail!"},
    {kErrorRs485Connect, "Fail to create or connect for rs485!"},
    {kErrorRs485Thread, "Fail to create RS485 receiving thread!"},
    {kErrorRs485Send, "Fail to send RS485 command!"},
    {kErrorRs485Port, "Fail to get RS485 connection port!"},
    {kErrorDnsEnable,
     "Fail to set DNS enable, please check if or not DHCP to be enabled or reset DNS enable!"},
    {kErrorMtu, "Fail to set MTU, please check if or not PPPOE to be enabled or reset MTU!"},
    {kErrorPtzInitialize, "Fail to initialize PTZ control!"},
};
constexpr const char* kInvalidCodeText = "Invalid error code!";

// Compiling fails when an entry is out of order, which would break the binary search. Two entries
// with the same code still pass; the lookup then returns the first.
static_assert(std::is_sorted(std::begin(kErrorTexts), std::end(kErrorTexts),
                             [](const ErrorText& a, const ErrorText& b) {
                               return a.code < b.code;
                             }));

// Guards the two variables below, which have to change together.
std::mutex table_lock;
int table_references = 0;
ErrorTextTable* table = nullptr;

}  // namespace

void GetErrorText(short code, char* buffer) {
  if (buffer == nullptr) return;
  const auto* end = std::end(kErrorTexts);
  // Finds the first entry whose code is not below the wanted one, so the result must still be
  // compared. For 1032, which has no entry, it stops at 1033 and the fallback text is used; above
  // 5632 it returns end, which must not be read.
  const auto* it = std::lower_bound(std::begin(kErrorTexts), end, code,
                                    [](const ErrorText& entry, short c) { return entry.code < c; });
  const char* message = (it != end && it->code == code) ? it->message : kInvalidCodeText;
  // Bounded copy: a message never reaches the buffer's size, but the copy
  // still cuts and terminates.
  const std::size_t length = std::min(std::strlen(message), kErrorTextSize - 1);
  std::memcpy(buffer, message, length);
  buffer[length] = '\0';
}

ErrorTextTable* ErrorTextTable::Acquire() {
  std::lock_guard<std::mutex> guard(table_lock);
  // The count before the increment decides: only the step from 0 to 1 creates the object, and
  // later callers share it.
  if (table_references++ == 0) table = new ErrorTextTable();
  return table;
}

void ErrorTextTable::Release() {
  std::lock_guard<std::mutex> guard(table_lock);
  // A surplus call changes nothing, so the count never falls below zero.
  if (table_references == 0) return;
  if (--table_references == 0) {
    delete table;
    table = nullptr;
  }
}

int ErrorTextTable::References() {
  std::lock_guard<std::mutex> guard(table_lock);
  return table_references;
}

void ErrorTextTable::GetErrorText(short code, char* buffer) const {
  // The qualified name picks the free function; unqualified, the call would find this member and
  // recurse without end.
  vistrel::GetErrorText(code, buffer);
}

}  // namespace vistrel
