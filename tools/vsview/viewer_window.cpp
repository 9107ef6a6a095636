#include "vsview/viewer_window.h"

#if __has_include("vistrel_ole.h")
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>

#include "vistrel_ole.h"
#define VSVIEW_HAS_OLE 1
#endif

namespace kit::tools::vsview {

#if VSVIEW_HAS_OLE
namespace {

// The container's side of the embedding: a client site that is also the
// in-place site, with the X11 window as the control's parent.
class Site final : public IOleClientSite, public IOleInPlaceSite {
 public:
  explicit Site(HWND parent) : parent_(parent) {}
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) *object = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow) *object = static_cast<IOleInPlaceSite*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow
  HRESULT GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = parent_;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override { return S_OK; }
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                           OLEINPLACEFRAMEINFO* info) override {
    if (frame) *frame = nullptr;
    if (doc) *doc = nullptr;
    const RECT all{0, 0, width_, height_};
    if (pos) *pos = all;
    if (clip) *clip = all;
    if (info) {
      info->fMDIApp = 0;
      info->hwndFrame = parent_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override { return S_OK; }
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(LPCRECT) override { return S_OK; }

 private:
  ~Site() = default;
  std::atomic<ULONG> refs_{1};
  HWND parent_;
  LONG width_ = 0, height_ = 0;
};

class X11ViewerWindow final : public ViewerWindow {
 public:
  ~X11ViewerWindow() override {
    if (in_place_) {
      in_place_->InPlaceDeactivate();
      in_place_->Release();
    }
    if (object_) {
      object_->Close(OLECLOSE_NOSAVE);
      object_->SetClientSite(nullptr);
      object_->Release();
    }
    if (site_) site_->Release();
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  bool Open(ControlHost& host, const std::string& title, std::string& why) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      why = "no display";
      return false;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XStoreName(display_, window_, title.c_str());
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask);
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &wm_delete_, 1);
    XMapWindow(display_, window_);
    XSync(display_, False);

    if (FAILED(host.control()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object_)))) {
      why = "the control cannot be embedded (no IOleObject)";
      return false;
    }
    site_ = new Site(window_);
    site_->SetSize(width_, height_);
    object_->SetClientSite(site_);
    const RECT rect{0, 0, width_, height_};
    const HRESULT hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, window_, &rect);
    if (FAILED(hr)) {
      why = "the control refused in-place activation: " + HresultText(hr);
      return false;
    }
    object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place_));
    return true;
  }

  char Poll() override {
    char key = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify && (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        site_->SetSize(width_, height_);
        const RECT rect{0, 0, width_, height_};
        if (in_place_) in_place_->SetObjectRects(&rect, &rect);
      } else if (event.type == KeyPress) {
        char text[8] = {};
        KeySym sym;
        if (XLookupString(&event.xkey, text, sizeof text, &sym, nullptr) > 0) key = text[0];
      } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_) {
        closed_ = true;
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
        closed_ = true;
      }
    }
    return key;
  }
  bool closed() const override { return closed_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom wm_delete_ = 0;
  int width_ = 704, height_ = 576;
  bool closed_ = false;
  Site* site_ = nullptr;
  IOleObject* object_ = nullptr;
  IOleInPlaceObject* in_place_ = nullptr;
};

}  // namespace

std::unique_ptr<ViewerWindow> ViewerWindow::Open(ControlHost& host, const std::string& title, std::string& why) {
  if (std::getenv("DISPLAY") == nullptr) {
    why = "no display (DISPLAY is not set)";
    return nullptr;
  }
  auto window = std::make_unique<X11ViewerWindow>();
  if (!window->Open(host, title, why)) return nullptr;
  return window;
}

#else

std::unique_ptr<ViewerWindow> ViewerWindow::Open(ControlHost&, const std::string&, std::string& why) {
  why = "not available: this libvistrel offers no OLE embedding yet";
  return nullptr;
}

#endif

}  // namespace kit::tools::vsview
