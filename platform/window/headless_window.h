#pragma once
// A window without a display: it keeps its geometry, its children and the
// pixels drawn into it in memory, so headless hosts and tests can read back
// what was shown.
#include <mutex>
#include <vector>

#include "window/window.h"

namespace kit::platform {

class HeadlessWindow : public Window {
 public:
  // What the client area shows, as 0x00RRGGBB words, row by row from the top.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    // The colour only: the fourth byte of a pixel carries nothing.
    uint32_t At(int x, int y) const {
      return pixels[static_cast<size_t>(y) * width + x] & 0xffffffu;
    }
  };

  HeadlessWindow(const std::string& class_name, const Rect& rect, uint32_t style);
  ~HeadlessWindow() override;

  Rect GetWindowRect() const override;
  void Move(const Rect& rect) override;
  std::unique_ptr<DeviceContext> GetDC() override;
  std::unique_ptr<Window> CreateChild(const std::string& class_name, const Rect& rect,
                                      uint32_t style) override;
  void SetFocus() override;
  bool IsHeadless() const override { return true; }
  uint64_t native_id() const override { return 0; }
  const std::string& class_name() const override { return class_name_; }

  uint32_t style() const { return style_; }
  Picture Snapshot() const;
  // Images put into this window so far.
  uint64_t images_put() const;
  bool has_focus() const;

 private:
  struct Surface;
  class Context;

  const std::string class_name_;
  const uint32_t style_;
  std::shared_ptr<Surface> surface_;
  HeadlessWindow* parent_ = nullptr;
  std::vector<HeadlessWindow*> children_;  // guarded by the parent's surface lock
};

// The headless window behind a window, or null for an X11 one.
inline HeadlessWindow* AsHeadless(Window* window) {
  return window && window->IsHeadless() ? static_cast<HeadlessWindow*>(window) : nullptr;
}

}  // namespace kit::platform
