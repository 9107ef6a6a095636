#include "vsview/viewer_window.h"

namespace kit::tools::vsview {

std::unique_ptr<ViewerWindow> ViewerWindow::Open(ControlHost&, const std::string&, std::string& why) {
  why = "not available: this libvistrel offers no OLE embedding yet";
  return nullptr;
}

}  // namespace kit::tools::vsview
