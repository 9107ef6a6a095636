#pragma once
// A test's own connection to the X display, as another client on the same
// server would have it: it makes host windows, reads window geometry, class
// and parent, moves the keyboard focus, and looks at the screen's pixels.
// Include it last: Xlib's macros (None, Bool, Status...) must not meet other
// headers.
#include <cstdint>
#include <string>

#include "picture_check.h"
#include "window/window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vistrel::test {

class X11Screen {
 public:
  X11Screen() : display_(XOpenDisplay(nullptr)) {}
  ~X11Screen() {
    if (display_) XCloseDisplay(display_);
  }
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  uint64_t CreateWindow(int width, int height) {
    const ::Window w =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }
  kit::platform::Rect Geometry(uint64_t id) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, id, &a);
    return {a.x, a.y, a.width, a.height};
  }
  std::string ClassOf(uint64_t id) {
    XClassHint hint{};
    if (!XGetClassHint(display_, id, &hint)) return "";
    std::string name = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
  }
  uint64_t ParentOf(uint64_t id) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, id, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
  }
  // Gives the keyboard focus to a window, as a window manager would, and
  // tells which window has it once the server has settled.
  void Focus(uint64_t id) {
    XSetInputFocus(display_, id, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  uint64_t FocusedWindow() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  // How many bar colours the screen's pixels show where the window is.
  int BarColoursOnScreen(uint64_t id) {
    const kit::platform::Rect size = Geometry(id);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XImage* shot = XGetImage(display_, DefaultRootWindow(display_), x, y, size.width, size.height,
                             AllPlanes, ZPixmap);
    if (!shot) return 0;
    const int seen = BarColoursSeen(size.width, size.height, [shot](int px, int py) {
      return static_cast<uint32_t>(XGetPixel(shot, px, py)) & 0xffffff;
    });
    XDestroyImage(shot);
    return seen;
  }

 private:
  Display* display_;
};

}  // namespace vistrel::test
