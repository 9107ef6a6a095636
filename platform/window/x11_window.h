#pragma once
// Windows on an X11 display. One connection serves a window and all of its
// children; every Xlib call on it is made under the connection's lock, and
// an event thread turns resize, focus and destroy notices into the
// window's handlers.
#include <memory>

#include "window/window.h"

namespace kit::platform {

// The control's window on the display named by $DISPLAY: a child of
// parent_id, or top-level when parent_id is 0. Null when no display can be
// opened or the parent does not exist.
std::unique_ptr<Window> CreateX11Window(uint64_t parent_id, const Rect& rect,
                                        const std::string& class_name);

}  // namespace kit::platform
