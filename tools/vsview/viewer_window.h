#pragma once
// The viewer's window: a resizable X11 top-level window in which the control
// is embedded as an OLE control (client site, in-place activation), its
// picture fitted to the window, with a small state label over it.
#include <memory>
#include <string>

#include "host/control_host.h"

namespace kit::tools::vsview {

class ViewerWindow {
 public:
  // Null with `why` set when there is no display or the control cannot be
  // embedded.
  static std::unique_ptr<ViewerWindow> Open(host::ControlHost& host, const std::string& title,
                                            std::string& why);
  virtual ~ViewerWindow() = default;

  // Handles pending window events; returns a key pressed in the window, or 0.
  virtual char Poll() = 0;
  virtual bool closed() const = 0;

  // The picture keeps this aspect ratio inside the window (black bars),
  // unless `stretch` fills the window.
  virtual void SetPictureSize(int width, int height, bool stretch) = 0;
  virtual void ToggleFullScreen() = 0;
  // A small label over the picture's top-left corner ("REC",
  // "reconnecting…"); empty hides it.
  virtual void SetOverlay(const std::string& text) = 0;
};

}  // namespace kit::tools::vsview
