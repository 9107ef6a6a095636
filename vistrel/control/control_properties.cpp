// The control's properties: the fifteen configuration objects, TimeOut and
// the three connection states (which ask the stream library, not the
// control's connected flag).
#include "control/zel_vs_qtr.h"
#include "core/error_codes.h"

namespace vistrel {

// Shared body of the sub-object getters. QueryInterface writes the pointer and, by COM's rules,
// adds a reference that the caller must release. A missing object and an unsupported interface
// raise the same error.
HRESULT ZelVSQTR::HandOut(SubObject which, REFIID iid, void** out) {
  if (!out) return Refuse(kErrorInvalidParameter, E_POINTER);
  IDispatch* object = sub_objects_.Get(which);
  if (!object || FAILED(object->QueryInterface(iid, out)))
    return Refuse(kErrorUnknownInternal, E_FAIL);
  return S_OK;
}

// Each use defines one getter: Base with IZelVSBase becomes get_Base(IZelVSBase** pVal), which
// asks for SubObject::kBase and IID_IZelVSBase.
#define VISTREL_SUB_OBJECT_PROPERTY(Name, Interface)                                     \
  HRESULT ZelVSQTR::get_##Name(Interface** pVal) {                                       \
    return HandOut(SubObject::k##Name, IID_##Interface, reinterpret_cast<void**>(pVal)); \
  }
// The names are pasted into identifiers, so their spelling must match the enumerators and
// interfaces exactly, odd spellings included.
VISTREL_SUB_OBJECT_PROPERTY(Base, IZelVSBase)
VISTREL_SUB_OBJECT_PROPERTY(Net, IZelVSNet)
VISTREL_SUB_OBJECT_PROPERTY(Log, IZelVSLOG)
VISTREL_SUB_OBJECT_PROPERTY(System, IZelVSSystem)
VISTREL_SUB_OBJECT_PROPERTY(SMTP, IZelVSSMTP)
VISTREL_SUB_OBJECT_PROPERTY(SNTP, IZelVSSNTP)
VISTREL_SUB_OBJECT_PROPERTY(FTP, IZelVSFTP)
VISTREL_SUB_OBJECT_PROPERTY(User, IZelVSUser)
VISTREL_SUB_OBJECT_PROPERTY(RS485, IZelVSRS485)
VISTREL_SUB_OBJECT_PROPERTY(EmbededMotionDetection, IZelVSEmbeddedMotionDection)
VISTREL_SUB_OBJECT_PROPERTY(EventChannel, IZelVSEventChannel)
VISTREL_SUB_OBJECT_PROPERTY(PTZ, IZelVSPTZ)
VISTREL_SUB_OBJECT_PROPERTY(GPIO, IZelVSGPIO)
VISTREL_SUB_OBJECT_PROPERTY(PPPOE, IZelVSPPPOE)
VISTREL_SUB_OBJECT_PROPERTY(Utility, IZelVSUtility)
#undef VISTREL_SUB_OBJECT_PROPERTY

HRESULT ZelVSQTR::get_TimeOut(short* pVal) {
  if (!pVal) return Refuse(kErrorInvalidParameter, E_POINTER);
  *pVal = timeout_;
  return S_OK;
}

HRESULT ZelVSQTR::put_TimeOut(short newVal) {
  // Both 0 and kMaxTimeOut are accepted; a refused value leaves the old one in place.
  if (newVal < 0 || newVal > kMaxTimeOut) return Refuse(kErrorInvalidParameter, E_INVALIDARG);
  timeout_ = newVal;
  return S_OK;
}

// A null out-pointer is refused with E_POINTER; these three raise nothing.
VARIANT_BOOL ZelVSQTR::LibraryState(bool (LiveStream::*query)() const) const {
  // No exception may cross the COM boundary to the host, so a query that throws reads as false.
  try {
    return (stream_.*query)() ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    return VARIANT_FALSE;
  }
}

HRESULT ZelVSQTR::get_IsConnecting(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = LibraryState(&LiveStream::LibraryConnecting);
  return S_OK;
}

HRESULT ZelVSQTR::get_IsConnected(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = LibraryState(&LiveStream::LibrarySafeConnected);
  return S_OK;
}

HRESULT ZelVSQTR::get_IsDisconnected(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  // Disconnected is derived, not asked for: VARIANT_TRUE is -1, which counts as true here, so
  // either state gives VARIANT_FALSE. If both queries throw, the answer is therefore VARIANT_TRUE.
  const bool busy = LibraryState(&LiveStream::LibraryConnecting) ||
                    LibraryState(&LiveStream::LibrarySafeConnected);
  *pVal = busy ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

}  // namespace vistrel
