#pragma once
// Windows for the control: an X11 window when a display is reachable, a
// headless surface otherwise. Both keep the same geometry rules (a child is
// placed relative to its parent; a client rectangle starts at 0, 0) and
// draw through a device context that takes whole 32-bit images.
//
// Every window may be used from any thread: the host's thread moves and
// resizes, the display thread draws.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kit::platform {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// Memory layout of the pixels a device context takes.
enum class PixelLayout {
  kBgrx32,  // 4 bytes a pixel: blue, green, red, unused (0x00RRGGBB words)
  kRgb565,  // 2 bytes a pixel, little-endian 5-6-5
};

// Writable bytes after an image's last row: libswscale's vector code stores
// whole blocks of pixels, past the end of a row whose width is not a
// multiple of its block (up to 15 pixels of 4 bytes).
inline constexpr int kImageSlackBytes = 64;

// A drawing target for one window, valid until it is released (destroyed).
// An image is filled in place and then shown, so a picture is copied once.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  virtual PixelLayout layout() const = 0;
  // Client size of the window at the time the context was taken.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // A buffer for a width x height image; *stride receives its row pitch in
  // bytes. Null when it cannot be had. Valid until PutImage or release.
  // kImageSlackBytes more may be written after the last row.
  virtual uint8_t* BeginImage(int width, int height, int* stride) = 0;
  // Shows the image begun last with its top-left corner at (x, y) of the
  // client area; what falls outside the client area is cut off.
  virtual bool PutImage(int x, int y) = 0;
};

// Style bits of a child window, as a control asks for them.
enum WindowStyle : uint32_t {
  kStyleChild = 1u << 0,
  kStyleVisible = 1u << 1,
  kStyleClipSiblings = 1u << 2,
  kStyleClipChildren = 1u << 3,
};

class Window {
 public:
  virtual ~Window() = default;

  // Position relative to the parent and size.
  virtual Rect GetWindowRect() const = 0;
  // (0, 0, width, height).
  Rect GetClientRect() const {
    const Rect r = GetWindowRect();
    return {0, 0, r.width, r.height};
  }
  // Moves and resizes; the stacking order and focus stay as they are.
  virtual void Move(const Rect& rect) = 0;
  // A context to draw into the client area; null when drawing is not
  // possible (the window has gone).
  virtual std::unique_ptr<DeviceContext> GetDC() = 0;
  // A child of this window with the given class name and style.
  virtual std::unique_ptr<Window> CreateChild(const std::string& class_name, const Rect& rect,
                                              uint32_t style) = 0;
  virtual void SetFocus() = 0;
  virtual bool IsHeadless() const = 0;
  // The X11 window id, 0 for a headless window.
  virtual uint64_t native_id() const = 0;
  virtual const std::string& class_name() const = 0;

  // Notifications from the window system: a new size (after the window
  // was resized, by the program or from outside) and the keyboard focus
  // arriving (focus_on_child: it went to one of this window's children).
  // Handlers run on an internal thread for X11 windows and on the calling
  // thread for headless ones; they may be replaced at any time.
  using ResizedHandler = std::function<void(int width, int height)>;
  using FocusHandler = std::function<void(bool focus_on_child)>;
  void SetHandlers(ResizedHandler on_resized, FocusHandler on_focus_in) {
    std::lock_guard lock(handlers_mutex_);
    on_resized_ = std::move(on_resized);
    on_focus_in_ = std::move(on_focus_in);
  }

 protected:
  void NotifyResized(int width, int height) {
    ResizedHandler handler;
    {
      std::lock_guard lock(handlers_mutex_);
      handler = on_resized_;
    }
    if (handler) handler(width, height);
  }
  void NotifyFocusIn(bool focus_on_child) {
    FocusHandler handler;
    {
      std::lock_guard lock(handlers_mutex_);
      handler = on_focus_in_;
    }
    if (handler) handler(focus_on_child);
  }

 private:
  std::mutex handlers_mutex_;
  ResizedHandler on_resized_;
  FocusHandler on_focus_in_;
};

enum class WindowBackend {
  kAuto,      // X11 when a display can be opened, headless otherwise
  kHeadless,  // never touches a display
  kX11,       // X11 only; creation fails without a display
};

// The control's own window: a child of parent_id (an X11 window id of the
// host) or, with parent_id 0, a top-level window. Null when the backend
// cannot be had.
std::unique_ptr<Window> CreateHostedWindow(uint64_t parent_id, const Rect& rect,
                                           const std::string& class_name,
                                           WindowBackend backend = WindowBackend::kAuto);

}  // namespace kit::platform
