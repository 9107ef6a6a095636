// Identity of the hosting interfaces, class information, error information
// and property pages.
#include "control/hosting/control_hosting.h"
#include "control/zel_vs_qtr.h"
#include "registration/type_info.h"

namespace vistrel::hosting {

// Each cast selects the base subobject whose vtable matches `riid`; the result travels as void*,
// so a pointer to the wrong base would call the wrong methods. Older interfaces share a branch
// with the newer one derived from them, since its vtable begins with theirs.
void* ControlHosting::Find(REFIID riid) {
  if (riid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (riid == IID_IOleInPlaceObjectWindowless || riid == IID_IOleInPlaceObject)
    return static_cast<IOleInPlaceObjectWindowless*>(this);
  // IOleWindow is a base of both in-place interfaces, so a direct cast would be ambiguous; the
  // inner cast picks one path.
  if (riid == IID_IOleWindow)
    return static_cast<IOleWindow*>(static_cast<IOleInPlaceObjectWindowless*>(this));
  if (riid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject*>(this);
  if (riid == IID_IViewObjectEx || riid == IID_IViewObject2 || riid == IID_IViewObject)
    return static_cast<IViewObjectEx*>(this);
  if (riid == IID_IOleControl) return static_cast<IOleControl*>(this);
  if (riid == IID_IQuickActivate) return static_cast<IQuickActivate*>(this);
  if (riid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit*>(this);
  // IPersist is likewise inherited twice, through the stream and the storage interface.
  if (riid == IID_IPersist) return static_cast<IPersist*>(static_cast<IPersistStreamInit*>(this));
  if (riid == IID_IPersistStorage) return static_cast<IPersistStorage*>(this);
  if (riid == IID_IDataObject) return static_cast<IDataObject*>(this);
  if (riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo)
    return static_cast<IProvideClassInfo2*>(this);
  if (riid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
  if (riid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
  // IUnknown also ends here, so the caller has to answer for it itself.
  return nullptr;
}

HRESULT ControlHosting::QueryInterface(REFIID riid, void** object) {
  return control_.QueryInterface(riid, object);
}
ULONG ControlHosting::AddRef() { return control_.AddRef(); }
ULONG ControlHosting::Release() { return control_.Release(); }

// The pointer is borrowed: no reference is added for the caller.
IDispatch* ControlHosting::Dispatch() { return static_cast<IZelVSQTR*>(&control_); }

HRESULT ControlHosting::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  return registration::class_type_info(info);
}

// Only the default event interface can be asked for; other kinds get GUID_NULL along with the
// error.
HRESULT ControlHosting::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID__IZelVSQTREvents;
  return S_OK;
}

// Only the control's own interface claims error information; no member
// fills it in (the Error event carries the detail).
HRESULT ControlHosting::InterfaceSupportsErrorInfo(REFIID riid) {
  // S_FALSE is a success code, so a caller must compare with S_OK instead of using SUCCEEDED.
  return riid == IID_IZelVSQTR ? S_OK : S_FALSE;
}

// An empty list is reported as success, with a null array that leaves the caller nothing to free.
HRESULT ControlHosting::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

}  // namespace vistrel::hosting
