#pragma once
// The control's window and the video window inside it. The control's window
// is a child of the host's window (or a top-level window of its own); the
// video window, of class "SysAnimate32", sits at (0, 0) with the control's
// size and follows every resize. The display thread draws into the video
// window only, through GetVideoDC, which is safe against the host creating
// or destroying the windows at the same time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "window/window.h"

namespace vistrel {

inline constexpr char kVideoWindowClass[] = "SysAnimate32";
inline constexpr char kControlWindowClass[] = "ZelVSQTR";

class ControlWindow {
 public:
  ControlWindow() = default;
  ~ControlWindow() { Destroy(); }
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  // Creates both windows; a window that exists already is kept. False when
  // the window system gives none.
  bool Create(uint64_t parent_id, const kit::platform::Rect& rect,
              kit::platform::WindowBackend backend = kit::platform::WindowBackend::kAuto);
  void Destroy();
  bool exists() const;

  // The host moves or resizes the control: the video window follows.
  void SetRect(const kit::platform::Rect& rect);

  // A context for the video window's client area, or null while there is no
  // video window (nothing is drawn then: never outside the control).
  std::unique_ptr<kit::platform::DeviceContext> GetVideoDC();
  // Whether there is a video window to draw into; safe from any thread.
  bool HasVideoWindow() const;

  // Called when the control's window receives the keyboard focus, before
  // the focus moves on to the video window (the hosting code tells the
  // container's site). Runs on the window system's thread; set it while no
  // window exists.
  std::function<void()> on_focused;

  // For the host and tests.
  kit::platform::Window* control_window() const { return control_.get(); }
  kit::platform::Window* video_window() const { return video_.get(); }

 private:
  void OnControlResized(int width, int height);
  void OnControlFocused(bool focus_on_child);

  std::unique_ptr<kit::platform::Window> control_;
  std::unique_ptr<kit::platform::Window> video_;
  // Guards the video pointer against the display thread.
  mutable std::mutex video_mutex_;
};

}  // namespace vistrel
