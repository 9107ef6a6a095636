/*
 * Tries an X11 window first unless kHeadless was asked for; when that fails, kX11 yields null and
 * kAuto falls back to a headless window.
 */
#include "window/window.h"

#include "window/headless_window.h"
#include "window/x11_window.h"

namespace kit::platform {

std::unique_ptr<Window> CreateHostedWindow(uint64_t parent_id, const Rect& rect,
                                           const std::string& class_name, WindowBackend backend) {
  if (backend != WindowBackend::kHeadless) {
    if (auto window = CreateX11Window(parent_id, rect, class_name)) return window;
    if (backend == WindowBackend::kX11) return nullptr;
  }
  return std::make_unique<HeadlessWindow>(class_name, rect, kStyleVisible);
}

}  // namespace kit::platform
