#pragma once
// The control embedded in a container's window as an OLE control: the
// container's client site, which is also the in-place site, and the control
// in-place active inside the parent window (an X11 window id). The OLE
// side's types (HWND, RECT, the hosting interfaces) come with it.
#include <memory>
#include <string>

#include "host/com_ptr.h"
#include "host/control_host.h"
#include "vistrel_ole.h"

namespace kit::host {

class OleSite;

class OleEmbedding {
 public:
  // The control in-place active at `rect` of `parent`; null with `why` set
  // when the control cannot be embedded or refuses the activation.
  static std::unique_ptr<OleEmbedding> InPlace(ControlHost& host, HWND parent, const RECT& rect,
                                               std::string& why);
  // Deactivates and closes the control (it stays created: the host's).
  ~OleEmbedding();
  OleEmbedding(const OleEmbedding&) = delete;
  OleEmbedding& operator=(const OleEmbedding&) = delete;

  // Moves the control within the parent window.
  void SetRect(const RECT& rect);

 private:
  OleEmbedding() = default;

  ComPtr<OleSite> site_;
  ComPtr<IOleObject> object_;
  ComPtr<IOleInPlaceObject> in_place_;
};

}  // namespace kit::host
