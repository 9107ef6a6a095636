#pragma once
// A small OLE container, written the way a host program embeds the control:
// it loads the class object through DllGetClassObject, creates the control,
// gives it a client site that is also the in-place site (the parent window
// and the control's place in it), the control site and the view's advise
// sink, and records what the control tells it.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "vistrel.h"
#include "vistrel_ole.h"

namespace vistrel::test {

using kit::platform::ComPtr;

class ContainerSite final : public IOleClientSite,
                            public IOleInPlaceSite,
                            public IOleControlSite,
                            public IAdviseSink {
 public:
  // The host's window (an X11 id; 0 for a top-level control) and the
  // control's place in it.
  HWND parent_window = 0;
  RECT place{0, 0, 352, 288};
  bool allow_in_place = true;

  // What the control told the site, in order (the focus notice comes from
  // the window system's thread).
  std::vector<std::string> Calls() const {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }
  bool WasTold(const std::string& what) const {
    const auto calls = Calls();
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }
  int references() const { return refs_; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *object = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
      *object = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleControlSite)
      *object = static_cast<IOleControlSite*>(this);
    else if (riid == IID_IAdviseSink)
      *object = static_cast<IAdviseSink*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack

  // IOleClientSite
  HRESULT SaveObject() override { return Note("SaveObject"); }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return Note("ShowObject"); }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceSite
  HRESULT GetWindow(HWND* window) override {
    *window = parent_window;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT CanInPlaceActivate() override { return allow_in_place ? S_OK : S_FALSE; }
  HRESULT OnInPlaceActivate() override { return Note("OnInPlaceActivate"); }
  HRESULT OnUIActivate() override { return Note("OnUIActivate"); }
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT posRect,
                           LPRECT clipRect, OLEINPLACEFRAMEINFO*) override {
    *frame = nullptr;
    *doc = nullptr;
    *posRect = place;
    *clipRect = place;
    return S_OK;
  }
  HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(BOOL) override { return Note("OnUIDeactivate"); }
  HRESULT OnInPlaceDeactivate() override { return Note("OnInPlaceDeactivate"); }
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleControlSite
  HRESULT OnControlInfoChanged() override { return S_OK; }
  HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
  HRESULT GetExtendedControl(IDispatch** control) override {
    *control = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TransformCoords(POINTL*, POINT*, DWORD) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
  HRESULT OnFocus(BOOL got) override { return Note(got ? "OnFocus(true)" : "OnFocus(false)"); }
  HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

  // IAdviseSink
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD, LONG) override { Note("OnViewChange"); }
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override { Note("OnClose"); }

 private:
  HRESULT Note(const char* what) {
    std::lock_guard lock(calls_mutex_);
    calls_.emplace_back(what);
    return S_OK;
  }
  mutable std::mutex calls_mutex_;
  std::vector<std::string> calls_;
  std::atomic<int> refs_{0};
};

// The control as the container holds it: its IUnknown and the interfaces
// the container asks for.
struct EmbeddedControl {
  ComPtr<IUnknown> unknown;

  template <class Itf>
  ComPtr<Itf> As(REFIID iid) const {
    ComPtr<Itf> itf;
    if (unknown) unknown->QueryInterface(iid, itf.ReceiveVoid());
    return itf;
  }
};

// Loads the class object and creates one control.
inline HRESULT CreateThroughFactory(EmbeddedControl& out, REFIID iid = IID_IUnknown) {
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> object;
  hr = factory->CreateInstance(nullptr, iid, object.ReceiveVoid());
  if (FAILED(hr)) return hr;
  out.unknown = ComPtr<IUnknown>();
  return object->QueryInterface(IID_IUnknown, out.unknown.ReceiveVoid());
}

}  // namespace vistrel::test
