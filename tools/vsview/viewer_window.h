#pragma once
// The viewer's window: a resizable X11 top-level window in which the control
// is embedded as an OLE control (client site, in-place activation), its
// picture stretched to the window's size.
#include <memory>
#include <string>

#include "common/control_host.h"

namespace kit::tools::vsview {

class ViewerWindow {
 public:
  // Null with `why` set when there is no display or the control cannot be
  // embedded.
  static std::unique_ptr<ViewerWindow> Open(ControlHost& host, const std::string& title, std::string& why);
  virtual ~ViewerWindow() = default;

  // Handles pending window events; returns a key pressed in the window, or 0.
  virtual char Poll() = 0;
  virtual bool closed() const = 0;
};

}  // namespace kit::tools::vsview
