#pragma once
// The control as an embedded OLE object: every interface a container uses
// besides IZelVSQTR, IDispatch and the connection point container. One
// member of the control implements them all; their IUnknown calls go to the
// control's controlling unknown, so a container sees one object.
//
// What each interface does:
//   IOleObject            client site, extent in HIMETRIC (initially
//                         5080 x 5080), DoVerb activating in place, misc
//                         status 131473, advise sinks told on close
//   IOleInPlaceObject(Windowless), IOleInPlaceActiveObject, IOleWindow
//                         always a window of its own (in the container's
//                         window, from IOleInPlaceSite or DoVerb's parent);
//                         the windowless members are answered, never used
//   IViewObject, IViewObject2, IViewObjectEx
//                         paint nothing (the video window covers the area)
//   IOleControl           no mnemonics, ambient changes accepted
//   IQuickActivate        the site, the view sink and the event sink at once
//   IPersistStreamInit, IPersistStorage
//                         the 16-byte state (storage: stream "Contents")
//   IProvideClassInfo2, ISupportErrorInfo, ISpecifyPropertyPages
//   IDataObject           offers no formats and takes none
// Where an interface has nothing to offer, it gives the results a control
// without that facility gives (E_NOTIMPL, DV_E_FORMATETC,
// OLE_E_ADVISENOTSUPPORTED ...), as noted at each member.
//
// All calls come on the host's thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "com/com_ptr.h"
#include "core/module_count.h"
#include "vistrel.h"
#include "vistrel_ole.h"

namespace vistrel {
class ZelVSQTR;
}

namespace vistrel::hosting {

// The persisted state's layout.
inline constexpr std::uint32_t kStreamVersion = 768;
inline constexpr std::uint32_t kStreamSize = 16;
inline constexpr LONG kInitialExtent = 5080;  // HIMETRIC: 2 inches
inline constexpr DWORD kMiscStatus = 131473;
inline constexpr DISPID kTimeOutDispid = 7;

// HIMETRIC and pixels at the screen's nominal 96 dots an inch.
LONG PixelsFromHimetric(LONG himetric);
LONG HimetricFromPixels(LONG pixels);

class ControlHosting final : public IOleObject,
                             public IOleInPlaceObjectWindowless,
                             public IOleInPlaceActiveObject,
                             public IViewObjectEx,
                             public IOleControl,
                             public IQuickActivate,
                             public IPersistStreamInit,
                             public IPersistStorage,
                             public IDataObject,
                             public IProvideClassInfo2,
                             public ISupportErrorInfo,
                             public ISpecifyPropertyPages {
 public:
  explicit ControlHosting(ZelVSQTR& control) : control_(control) {}
  ControlHosting(const ControlHosting&) = delete;
  ControlHosting& operator=(const ControlHosting&) = delete;

  // The interface pointer for `riid` (no reference added), or null.
  void* Find(REFIID riid);
  // Drops the site and the sinks, leaves in-place activity (the control's
  // release).
  void Shutdown();

  SIZEL extent() const { return extent_; }
  bool dirty() const { return dirty_; }
  bool in_place_active() const { return in_place_active_; }
  bool ui_active() const { return ui_active_; }

  // IUnknown: the control's.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
  HRESULT Close(DWORD saveOption) override;
  HRESULT SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  HRESULT GetClipboardData(DWORD reserved, IDataObject** data) override;
  HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                 LPCRECT posRect) override;
  HRESULT EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT Update() override;
  HRESULT IsUpToDate() override;
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD form, LPOLESTR* userType) override;
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT Unadvise(DWORD connection) override;
  HRESULT EnumAdvise(IEnumSTATDATA** advises) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT SetColorScheme(LOGPALETTE* palette) override;

  // IOleWindow
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL enterMode) override;
  // IOleInPlaceObject, IOleInPlaceObjectWindowless
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(LPCRECT posRect, LPCRECT clipRect) override;
  HRESULT ReactivateAndUndo() override;
  HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HRESULT GetDropTarget(IDropTarget** target) override;
  // IOleInPlaceActiveObject
  HRESULT TranslateAccelerator(MSG* msg) override;
  HRESULT OnFrameWindowActivate(BOOL activate) override;
  HRESULT OnDocWindowActivate(BOOL activate) override;
  HRESULT ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  HRESULT EnableModeless(BOOL enable) override;

  // IViewObject, IViewObject2, IViewObjectEx
  HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDevice,
               HDC drawDevice, LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*keepGoing)(ULONG_PTR),
               ULONG_PTR keepGoingArg) override;
  HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                      HDC targetDevice, LOGPALETTE** colors) override;
  HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
  HRESULT Unfreeze(DWORD freeze) override;
  HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
  HRESULT GetRect(DWORD aspect, LPRECTL rect) override;
  HRESULT GetViewStatus(DWORD* status) override;
  HRESULT QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint,
                        DWORD* hit) override;
  HRESULT QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint,
                       DWORD* hit) override;
  HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC targetDevice,
                           DVEXTENTINFO* info, LPSIZEL size) override;

  // IOleControl
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* msg) override;
  HRESULT OnAmbientPropertyChange(DISPID dispid) override;
  HRESULT FreezeEvents(BOOL freeze) override;
  // IQuickActivate
  HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT SetContentExtent(LPSIZEL size) override;
  HRESULT GetContentExtent(LPSIZEL size) override;

  // IPersist, IPersistStreamInit, IPersistStorage
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;

  // IDataObject
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT DUnadvise(DWORD connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** advises) override;

  // IProvideClassInfo, IProvideClassInfo2
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(DWORD kind, GUID* guid) override;
  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

 private:
  HRESULT ActivateInPlace(bool ui_activate, IOleClientSite* site, HWND parent, LPCRECT posRect);
  // The control's window got the focus (on the window system's thread).
  void NotifyFocus();
  IDispatch* Dispatch();

  ZelVSQTR& control_;
  ModuleCounted counted_;  // the control keeps the module loaded

  // The sites, also read by NotifyFocus on the window system's thread.
  std::mutex sites_mutex_;
  kit::platform::ComPtr<IOleClientSite> client_site_;
  kit::platform::ComPtr<IOleInPlaceSite> in_place_site_;
  struct AdviseSlot {
    DWORD cookie;
    kit::platform::ComPtr<IAdviseSink> sink;
  };
  std::vector<AdviseSlot> advise_sinks_;
  DWORD next_advise_cookie_ = 1;
  kit::platform::ComPtr<IAdviseSink> view_sink_;
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;

  SIZEL extent_{kInitialExtent, kInitialExtent};
  bool dirty_ = false;
  bool in_place_active_ = false;
  std::atomic<bool> ui_active_{false};
  int freeze_events_ = 0;
};

}  // namespace vistrel::hosting
