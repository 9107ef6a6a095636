// The control as an embedded object: client site, extent, verbs, in-place
// activation with its own window inside the container's, and the control
// members a container calls.
#include "control/hosting/control_hosting.h"
#include "control/zel_vs_qtr.h"

namespace vistrel::hosting {

namespace {

// A HIMETRIC unit is 0.01 mm, so an inch holds 2540 of them. The pixel side is a fixed 96 per inch
// and does not follow the monitor's DPI.
constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;

// The product is taken in 64 bits so that it cannot overflow a LONG, and half the divisor is added
// away from zero before the truncating division. 100 pixels: 254000 + 48 = 254048, divided by 96
// gives 2646; -100 gives -2646.
LONG MulDivRounded(LONG value, LONG multiply, LONG divide) {
  const long long product = static_cast<long long>(value) * multiply;
  return static_cast<LONG>((product + (product >= 0 ? divide / 2 : -divide / 2)) / divide);
}

// Turns edges into position and size: {10, 20, 110, 70} becomes 10, 20 with 100 by 50.
kit::platform::Rect RectOf(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

LONG PixelsFromHimetric(LONG himetric) {
  return MulDivRounded(himetric, kPixelsPerInch, kHimetricPerInch);
}
LONG HimetricFromPixels(LONG pixels) {
  return MulDivRounded(pixels, kHimetricPerInch, kPixelsPerInch);
}

// Deactivation comes first because it still has to notify the in-place site and destroy the
// window. The sinks are dropped without OnClose, which only Close sends.
void ControlHosting::Shutdown() {
  InPlaceDeactivate();
  advise_sinks_.clear();
  view_sink_.Reset();
  SetClientSite(nullptr);
}

// ---- IOleObject -------------------------------------------------------------

HRESULT ControlHosting::SetClientSite(IOleClientSite* site) {
  // Holds the new site before the swap and the old one after it. Releasing a site can run
  // container code, which could call back into a method that takes sites_mutex_.
  kit::platform::ComPtr<IOleClientSite> previous(site);
  {
    std::lock_guard lock(sites_mutex_);
    std::swap(previous, client_site_);
  }
  return S_OK;  // the previous site is released outside the lock
}

HRESULT ControlHosting::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = client_site_.Get();
  // The caller receives its own reference and must release it. With no site set, null goes out
  // with S_OK.
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT ControlHosting::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT ControlHosting::Close(DWORD saveOption) {
  InPlaceDeactivate();
  // OLECLOSE_PROMPTSAVE saves like OLECLOSE_SAVEIFDIRTY, without asking the user; with any other
  // option, or with nothing changed, the save is skipped.
  if (dirty_ && client_site_ &&
      (saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE))
    client_site_->SaveObject();
  // The sinks are told, then let go: a closed object advises nobody.
  std::vector<AdviseSlot> sinks;
  // The list is emptied before the calls, so a sink that calls Unadvise from OnClose cannot
  // disturb the loop; it gets OLE_E_NOCONNECTION.
  sinks.swap(advise_sinks_);
  for (AdviseSlot& slot : sinks) slot.sink->OnClose();
  return S_OK;
}

// No monikers, no linking, nothing to give the clipboard.
HRESULT ControlHosting::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
// Out pointers are nulled even on failure, here and in the other refusals, so that a caller never
// releases an uninitialised pointer.
HRESULT ControlHosting::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
HRESULT ControlHosting::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT ControlHosting::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT ControlHosting::DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND parent,
                               LPCRECT posRect) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE: return ActivateInPlace(false, site, parent, posRect);
    case OLEIVERB_UIACTIVATE: return ActivateInPlace(true, site, parent, posRect);
    // InPlaceDeactivate would also end the UI-active state, but only for an in-place active
    // control. Its repeated call does nothing, since the flag is already cleared.
    case OLEIVERB_HIDE: UIDeactivate(); return InPlaceDeactivate();
    case OLEIVERB_DISCARDUNDOSTATE:
    case OLEIVERB_PROPERTIES:  // there are no property pages to show
      return S_OK;
    case OLEIVERB_OPEN:  // the control runs in place only
      return E_NOTIMPL;
    // An unknown positive verb gets OLEOBJ_S_INVALIDVERB, which is a success code, so SUCCEEDED
    // holds although nothing was activated. An unknown negative verb fails.
    default: return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

HRESULT ControlHosting::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs) *verbs = nullptr;
  return OLEOBJ_E_NOVERBS;
}

HRESULT ControlHosting::Update() { return S_OK; }
HRESULT ControlHosting::IsUpToDate() { return S_OK; }

HRESULT ControlHosting::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

// The names are in the registration: the container reads them there.
HRESULT ControlHosting::GetUserType(DWORD, LPOLESTR* userType) {
  if (userType) *userType = nullptr;
  return OLE_E_USEREG;
}

// The size is in HIMETRIC. It does not resize an existing window: it is the default size for the
// next activation and part of the saved state, hence dirty_. A live window is moved through
// SetObjectRects.
HRESULT ControlHosting::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  extent_ = *size;
  dirty_ = true;
  return S_OK;
}

HRESULT ControlHosting::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

// Cookies come from a running counter and not from the position in the list, so removing one sink
// leaves the other cookies valid.
HRESULT ControlHosting::Advise(IAdviseSink* sink, DWORD* connection) {
  if (!sink || !connection) return E_POINTER;
  *connection = next_advise_cookie_++;
  advise_sinks_.push_back({*connection, kit::platform::ComPtr<IAdviseSink>(sink)});
  return S_OK;
}

HRESULT ControlHosting::Unadvise(DWORD connection) {
  for (auto it = advise_sinks_.begin(); it != advise_sinks_.end(); ++it) {
    if (it->cookie != connection) continue;
    // erase invalidates the iterator, so the loop must be left at once.
    advise_sinks_.erase(it);
    return S_OK;
  }
  return OLE_E_NOCONNECTION;
}

HRESULT ControlHosting::EnumAdvise(IEnumSTATDATA** advises) {
  if (advises) *advises = nullptr;
  return E_NOTIMPL;
}

HRESULT ControlHosting::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
  return S_OK;
}

HRESULT ControlHosting::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- in-place activation ------------------------------------------------------

// The container gives the parent window and the place through its in-place
// site when it has one, else through DoVerb's arguments; the control always
// makes a window of its own there.
HRESULT ControlHosting::ActivateInPlace(bool ui_activate, IOleClientSite* site, HWND parent,
                                        LPCRECT posRect) {
  // A site passed with the verb replaces the stored one, and the activation below uses the stored
  // one.
  if (site && site != client_site_.Get()) SetClientSite(site);
  // For a control that is already active the parent and rectangle are ignored; a second call can
  // only add the UI-active state.
  if (!in_place_active_) {
    kit::platform::ComPtr<IOleInPlaceSite> in_place;
    if (client_site_) client_site_->QueryInterface(IID_IOleInPlaceSite, in_place.ReceiveVoid());
    // The place has three sources, each overriding the one before: the extent at the origin,
    // posRect, then what GetWindowContext writes. An extent of 5080 by 2540 gives 192 by 96
    // pixels.
    RECT place{0, 0, PixelsFromHimetric(extent_.cx), PixelsFromHimetric(extent_.cy)};
    if (posRect) place = *posRect;
    if (in_place) {
      // A site refuses with S_FALSE, which SUCCEEDED would let through, so the comparison is with
      // S_OK.
      if (in_place->CanInPlaceActivate() != S_OK) return E_FAIL;
      // From here on the site counts the control as active, so a failure to make the window has to
      // be answered with OnInPlaceDeactivate.
      in_place->OnInPlaceActivate();
      HWND site_window = 0;
      if (SUCCEEDED(in_place->GetWindow(&site_window))) parent = site_window;
      IOleInPlaceFrame* frame = nullptr;
      IOleInPlaceUIWindow* document = nullptr;
      RECT clip{};
      OLEINPLACEFRAMEINFO frame_info{sizeof(OLEINPLACEFRAMEINFO), 0, 0, nullptr, 0};
      if (SUCCEEDED(in_place->GetWindowContext(&frame, &document, &place, &clip, &frame_info))) {
        // Both interfaces arrive with a reference that belongs to this call. Neither is used
        // later, so the references are given back at once.
        if (frame) reinterpret_cast<IUnknown*>(frame)->Release();
        if (document) reinterpret_cast<IUnknown*>(document)->Release();
      }
    }
    {
      // The site is stored before the window exists, because NotifyFocus reads it and the focus
      // can arrive as soon as there is a window.
      std::lock_guard lock(sites_mutex_);
      in_place_site_ = in_place;
    }
    control_.window().on_focused = [this] { NotifyFocus(); };
    if (!control_.CreateControlWindow(parent, RectOf(place))) {
      // Undoes the steps above: the focus handler, the stored site, then the notice to the site.
      // in_place_active_ was not set yet, so InPlaceDeactivate would not do this.
      control_.window().on_focused = nullptr;
      {
        std::lock_guard lock(sites_mutex_);
        in_place_site_.Reset();
      }
      if (in_place) in_place->OnInPlaceDeactivate();
      return E_FAIL;
    }
    in_place_active_ = true;
    if (client_site_) client_site_->ShowObject();
  }
  // The exchange lets only the first of this call and NotifyFocus announce the UI activation. The
  // flag is set here even without an in-place site.
  if (ui_activate && !ui_active_.exchange(true) && in_place_site_) in_place_site_->OnUIActivate();
  return S_OK;
}

// Before activation and after deactivation there is no window: the result is E_FAIL with a zero
// handle.
HRESULT ControlHosting::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = 0;
  const kit::platform::Window* own = control_.window().control_window();
  if (!own) return E_FAIL;
  *window = own->native_id();
  return S_OK;
}

HRESULT ControlHosting::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT ControlHosting::InPlaceDeactivate() {
  if (!in_place_active_) return S_OK;
  // Must come before the site is moved out below, since UIDeactivate notifies through
  // in_place_site_.
  UIDeactivate();
  // Cleared before the window goes, so that a nested call during its destruction returns at once.
  in_place_active_ = false;
  control_.DestroyControlWindow();
  control_.window().on_focused = nullptr;
  kit::platform::ComPtr<IOleInPlaceSite> site;
  {
    std::lock_guard lock(sites_mutex_);
    // Moved out under the lock and called after it, so container code does not run while the mutex
    // is held.
    site = std::move(in_place_site_);
  }
  if (site) site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT ControlHosting::UIDeactivate() {
  if (!ui_active_.exchange(false)) return S_OK;
  if (in_place_site_) in_place_site_->OnUIDeactivate(0);
  return S_OK;
}

HRESULT ControlHosting::SetObjectRects(LPCRECT posRect, LPCRECT) {
  if (!posRect) return E_POINTER;
  // Inverted rectangles are refused, but an empty one such as {0, 0, 0, 0} passes. The clip
  // rectangle is ignored.
  if (posRect->right < posRect->left || posRect->bottom < posRect->top) return E_INVALIDARG;
  control_.SetControlRect(RectOf(*posRect));
  return S_OK;
}

HRESULT ControlHosting::ReactivateAndUndo() { return E_NOTIMPL; }

// Never windowless: the container's messages go to the control's window.
HRESULT ControlHosting::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result) *result = 0;
  return S_FALSE;
}
HRESULT ControlHosting::GetDropTarget(IDropTarget** target) {
  if (target) *target = nullptr;
  return E_NOTIMPL;
}

// No accelerators; frame and document activation need nothing of the
// control.
HRESULT ControlHosting::TranslateAccelerator(MSG*) { return S_FALSE; }
HRESULT ControlHosting::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT ControlHosting::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT ControlHosting::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT ControlHosting::EnableModeless(BOOL) { return S_OK; }

// The site is told as usual; an in-place active control then becomes
// UI-active. (The window then passes the focus on to the video window.)
void ControlHosting::NotifyFocus() {
  // Local references keep both sites alive during the calls below, even if a deactivation drops
  // the members meanwhile, and let the calls run without the lock.
  kit::platform::ComPtr<IOleClientSite> client;
  kit::platform::ComPtr<IOleInPlaceSite> in_place;
  {
    std::lock_guard lock(sites_mutex_);
    client = client_site_;
    in_place = in_place_site_;
  }
  kit::platform::ComPtr<IOleControlSite> control_site;
  if (client && SUCCEEDED(client->QueryInterface(IID_IOleControlSite, control_site.ReceiveVoid())))
    control_site->OnFocus(1);
  // The site is tested first, so without one ui_active_ stays as it was.
  if (in_place && !ui_active_.exchange(true)) in_place->OnUIActivate();
}

// ---- IOleControl, IQuickActivate ----------------------------------------------

HRESULT ControlHosting::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT ControlHosting::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT ControlHosting::OnAmbientPropertyChange(DISPID) { return S_OK; }

HRESULT ControlHosting::FreezeEvents(BOOL freeze) {
  // Freezes nest: two freezes and one thaw leave 1, and a thaw at 0 stays at 0.
  freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
  return S_OK;
}

HRESULT ControlHosting::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (!container || !control) return E_POINTER;
  // The caller states how large its structures are; smaller ones may lack fields that are read or
  // written below.
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL))
    return E_INVALIDARG;
  SetClientSite(container->pClientSite);
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwMiscStatus = kMiscStatus;
  GetViewStatus(&control->dwViewStatus);
  // Zeroed first, so a container that passes no event sink reads a zero cookie and not leftover
  // memory.
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  control->dwPointerActivationPolicy = 0;
  if (container->pUnkEventSink) {
    kit::platform::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(control_.FindConnectionPoint(DIID__IZelVSQTREvents, point.Receive())))
      point->Advise(container->pUnkEventSink, &control->dwEventCookie);
  }
  return S_OK;
}

HRESULT ControlHosting::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }
HRESULT ControlHosting::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

}  // namespace vistrel::hosting
