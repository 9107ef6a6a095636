// Connect and Disconnect: the live stream's resources set up and torn down
// in their fixed order, each failure raised with its code.
#include <malloc.h>

#include <cstring>
#include <string>

#include "control/control_recorder.h"
#include "control/zel_vs_qtr.h"
#include "core/error_codes.h"
#include "kernel/sanitizer_build.h"

namespace vistrel {
namespace {

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// OXC_Connect's reason as the control raises it; 0 raises nothing.
short ConnectFailureCode(int library_error) {
  switch (library_error) {
    case OXC_ErrNone: return 0;
    case OXC_ErrConnect: return kErrorConnect;
    case OXC_ErrLogin: return kErrorLogin;
    case OXC_ErrStream: return kErrorStartStream;
    default: return kErrorUnknownInternal;
  }
}

}  // namespace

HRESULT ZelVSQTR::Connect(BSTR bstrIPAddress, BSTR bstrUserName, BSTR bstrPassword) {
  if (connected_) return Refuse(kErrorAlreadyConnected, S_FALSE);

  const std::string address = TextFromBstr(bstrIPAddress);
  const std::string user = TextFromBstr(bstrUserName);
  const std::string password = TextFromBstr(bstrPassword);
  // A line break would end the login line early and start a line of its own.
  if (address.size() > kMaxAddressLength || user.size() > kMaxCredentialLength ||
      password.size() > kMaxCredentialLength || HasLineBreak(address) || HasLineBreak(user) ||
      HasLineBreak(password))
    return Refuse(kErrorInvalidParameter, E_FAIL);

  // A Disconnect run by a handler on a worker thread could not wait for that
  // thread; finish it now, so that this connection starts threads of its own.
  if (stream_.HasThreads()) stream_.Shutdown();
  if (!stream_.OpenDrawing()) return Refuse(kErrorDrawDibOpen, E_FAIL);
  if (!stream_.CreateServerObject()) return Refuse(kErrorCreateCaptureLib, E_FAIL);
  if (!stream_.CreateDecoder()) return Refuse(kErrorCreateDecoderLib, E_FAIL);
  {
    std::lock_guard lock(credentials_mutex_);
    std::memset(address_, 0, sizeof address_);
    std::memset(user_, 0, sizeof user_);
    std::memset(password_, 0, sizeof password_);
    std::memcpy(address_, address.data(), address.size());
    std::memcpy(user_, user.data(), user.size());
    std::memcpy(password_, password.data(), password.size());
  }

  OXC_ErrorCode library_error = OXC_ErrNone;
  bool connected;
  try {
    connected =
        stream_.ConnectServer(address.c_str(), user.c_str(), password.c_str(), &library_error);
  } catch (...) {
    connected = false;
    library_error = static_cast<OXC_ErrorCode>(-1);
  }
  if (!connected) {
    if (const short code = ConnectFailureCode(library_error)) ReportError(code);
    return E_FAIL;
  }
  if (!stream_.ReadStreamInfo()) return Refuse(kErrorStreamInformation, E_FAIL);
  if (!stream_.InitDecoder()) return Refuse(kErrorInitDecoderLib, E_FAIL);
  if (!stream_.AllocateFetchBuffer()) return Refuse(kErrorInitConnection, E_FAIL);
  if (!stream_.CreateRing()) return Refuse(kErrorInvalidCode, E_FAIL);
  if (!stream_.StartThreads()) return Refuse(kErrorInitConnection, E_FAIL);
  if (!stream_.ArmTimer()) return Refuse(kErrorInitConnection, E_FAIL);
  connected_ = 1;
  return S_OK;
}

HRESULT ZelVSQTR::Disconnect() {
  // An open recording is closed by the fetch thread; wait for it first.
  if (recorder_) recorder_->recorder().WaitForClose();
  if (auto* channel = static_cast<IZelVSEventChannel*>(sub_objects_.Get(SubObject::kEventChannel)))
    channel->Disconnect();
  if (auto* rs485 = static_cast<IZelVSRS485*>(sub_objects_.Get(SubObject::kRS485))) rs485->Close();
  stream_.Shutdown();
  // The decoder's frames and the worker threads' allocations were freed just
  // now, many of them in the allocator's per-thread heaps, which keep freed
  // pages resident (the stream's own large buffers are whole pages that went
  // back already). Hand those pages back: a host whose controls reconnect
  // again and again would otherwise grow with every reconnect. Under the
  // sanitizers the heap is theirs and the C library's may never have been
  // set up: two controls' first trims at once race on setting it up.
#if !KERNEL_ADDRESS_SANITIZER && !KERNEL_THREAD_SANITIZER
  malloc_trim(0);
#endif
  connected_ = 0;
  return S_OK;
}

HRESULT ZelVSQTR::StartSaveFile(BSTR szFileName, VARIANT_BOOL bVideo, VARIANT_BOOL bAudio) {
  // A null name and one that cannot be converted are both refused there.
  const std::string name = TextFromBstr(szFileName);
  return recorder_->recorder().StartSaveFile(szFileName ? name.c_str() : nullptr, bVideo, bAudio)
             ? S_OK
             : S_FALSE;
}

HRESULT ZelVSQTR::StopSaveFile() { return recorder_->recorder().StopSaveFile() ? S_OK : S_FALSE; }

}  // namespace vistrel
