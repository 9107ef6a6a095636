/*
 * Places the hosted control inside a parent window, acting as its OLE container. InPlace hands the
 * control a site and activates it; the control can then ask the site for the parent window and the
 * rectangle. That rectangle is kept both in the site and in the control, so SetRect updates both.
 * The destructor undoes the activation step by step before it lets go of the site.
 */
#include "host/ole_embedding.h"

#include <atomic>

#include "host/control_host.h"

namespace kit::host {

// The container's side of the embedding: a client site that is also the
// in-place site, with the parent window as the control's parent.
class OleSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  explicit OleSite(HWND parent) : parent_(parent) {}
  void SetRect(const RECT& rect) { rect_ = rect; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The class has two IUnknown bases. IUnknown is answered through the same one each time, since
    // COM tells objects apart by comparing that pointer.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *object = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
      *object = static_cast<IOleInPlaceSite*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    // The out pointer is cleared even though the call fails, so the caller never reads a stray
    // value.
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
  // Gives the same rectangle as position and clip, so nothing is clipped inside it. Each out
  // pointer may be null and is then skipped.
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                           LPRECT clip, OLEINPLACEFRAMEINFO* info) override {
    if (frame) *frame = nullptr;
    if (doc) *doc = nullptr;
    if (pos) *pos = rect_;
    if (clip) *clip = rect_;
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
  // Private, so that the object can end only through Release.
  ~OleSite() = default;
  // Starts at 1 for the creator; InPlace adopts that reference instead of adding one.
  std::atomic<ULONG> refs_{1};
  HWND parent_;
  RECT rect_{0, 0, 0, 0};
};

std::unique_ptr<OleEmbedding> OleEmbedding::InPlace(ControlHost& host, HWND parent,
                                                    const RECT& rect, std::string& why) {
  std::unique_ptr<OleEmbedding> embedding(new OleEmbedding);
  embedding->object_ = ComPtr<IOleObject>::Query(host.control(), IID_IOleObject);
  if (!embedding->object_) {
    why = "the control cannot be embedded (no IOleObject)";
    return nullptr;
  }
  embedding->site_ = ComPtr<OleSite>::Adopt(new OleSite(parent));
  // Has to come before DoVerb: the control may call GetWindowContext while it activates and would
  // otherwise get the empty rectangle.
  embedding->site_->SetRect(rect);
  embedding->object_->SetClientSite(embedding->site_.get());
  const HRESULT hr = embedding->object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr,
                                                embedding->site_.get(), 0, parent, &rect);
  // On this return the destructor closes the object and removes the site again.
  if (FAILED(hr)) {
    why = "the control refused in-place activation: " + HresultText(hr);
    return nullptr;
  }
  // May stay empty without failing the embedding; the later uses test for it.
  embedding->in_place_ =
      ComPtr<IOleInPlaceObject>::Query(embedding->object_.get(), IID_IOleInPlaceObject);
  return embedding;
}

// The control is deactivated, then closed, then told to forget its site, and only after that is
// the site released, so it is still there for calls the control makes while it shuts down. After a
// failed InPlace the missing parts are skipped.
OleEmbedding::~OleEmbedding() {
  if (in_place_) in_place_->InPlaceDeactivate();
  in_place_.reset();
  if (object_) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
  }
  object_.reset();
  site_.reset();
}

void OleEmbedding::SetRect(const RECT& rect) {
  // The site comes first, so that a control asking for its window context during SetObjectRects
  // already gets the new rectangle.
  site_->SetRect(rect);
  if (in_place_) in_place_->SetObjectRects(&rect, &rect);
}

}  // namespace kit::host
