// The view and data objects. The control's own drawing paints nothing: the
// video window covers its whole area. It offers no data formats.
#include "control/hosting/control_hosting.h"

namespace vistrel::hosting {

namespace {

// The left and top edges belong to the rectangle, the right and bottom ones do not: in {0, 0, 10,
// 10} the point 0, 0 is inside and 10, 5 is outside.
bool Inside(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

// Reports success for the content aspect although nothing is drawn, so a container's paint pass
// goes on normally.
HRESULT ControlHosting::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECTL,
                             LPCRECTL, BOOL (*)(ULONG_PTR), ULONG_PTR) {
  return aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
}

// No palette of its own.
HRESULT ControlHosting::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors) *colors = nullptr;
  return S_FALSE;
}

HRESULT ControlHosting::Freeze(DWORD, LONG, void*, DWORD* freeze) {
  if (freeze) *freeze = 0;
  return E_NOTIMPL;
}
HRESULT ControlHosting::Unfreeze(DWORD) { return E_NOTIMPL; }

// There is room for one view sink: a new one replaces the old, and null removes it. QuickActivate
// registers the container's sink through here as well.
HRESULT ControlHosting::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  view_aspects_ = aspects;
  view_flags_ = flags;
  view_sink_ = kit::platform::ComPtr<IAdviseSink>(sink);
  return S_OK;
}

// Each out argument is optional. A returned sink carries a reference for the caller.
HRESULT ControlHosting::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = view_aspects_;
  if (flags) *flags = view_flags_;
  if (sink) {
    *sink = view_sink_.Get();
    if (*sink) (*sink)->AddRef();
  }
  return S_OK;
}

// The view's extent is the object's own extent, in HIMETRIC; the index and the target device make
// no difference.
HRESULT ControlHosting::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}

HRESULT ControlHosting::GetRect(DWORD, LPRECTL rect) {
  if (rect) *rect = RECT{};
  return E_NOTIMPL;
}

// Opaque with a solid background tells the container that it need not paint anything behind the
// control. QuickActivate reports the same status.
HRESULT ControlHosting::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
  return S_OK;
}

// The bounds come from the caller, in the same coordinates as the point; the control's stored
// extent plays no part.
HRESULT ControlHosting::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG,
                                      DWORD* hit) {
  if (!bounds || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *hit = Inside(*bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT ControlHosting::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG,
                                     DWORD* hit) {
  if (!bounds || !location || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // The comparisons are strict, so rectangles that only share an edge do not meet: bounds {0, 0,
  // 10, 10} and location {10, 0, 20, 10} fail at 10 < 10.
  const bool meets = location->left < bounds->right && location->right > bounds->left &&
                     location->top < bounds->bottom && location->bottom > bounds->top;
  *hit = meets ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT ControlHosting::GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                         LPSIZEL) {
  return E_NOTIMPL;
}

// ---- IDataObject: no formats, no data advises ----------------------------------

HRESULT ControlHosting::GetData(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT ControlHosting::GetDataHere(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT ControlHosting::QueryGetData(FORMATETC*) { return DV_E_FORMATETC; }
HRESULT ControlHosting::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // The target device pointer is nulled despite the failure, so the caller does not try to free
  // it.
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}
HRESULT ControlHosting::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT ControlHosting::EnumFormatEtc(DWORD, IEnumFORMATETC** formats) {
  if (formats) *formats = nullptr;
  return E_NOTIMPL;
}
HRESULT ControlHosting::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* connection) {
  // A zero cookie marks that no connection was made.
  if (connection) *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT ControlHosting::DUnadvise(DWORD) { return OLE_E_NOCONNECTION; }
HRESULT ControlHosting::EnumDAdvise(IEnumSTATDATA** advises) {
  if (advises) *advises = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

}  // namespace vistrel::hosting
