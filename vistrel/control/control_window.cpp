/*
 * Builds the control's window with a video child that fills it, and keeps the child in step
 * through the resize and focus handlers. The video pointer changes only under video_mutex_, so a
 * drawing thread gets either a context or null while the windows come and go.
 */
#include "control/control_window.h"

namespace vistrel {

using kit::platform::Rect;

bool ControlWindow::Create(uint64_t parent_id, const Rect& rect,
                           kit::platform::WindowBackend backend) {
  if (exists()) return true;
  auto control = kit::platform::CreateHostedWindow(parent_id, rect, kControlWindowClass, backend);
  if (!control) return false;
  auto video = control->CreateChild(kVideoWindowClass, {0, 0, rect.width, rect.height},
                                    kit::platform::kStyleChild | kit::platform::kStyleVisible |
                                        kit::platform::kStyleClipSiblings |
                                        kit::platform::kStyleClipChildren);
  // Both windows are still locals here, so a failure destroys the new control window and leaves
  // the members untouched.
  if (!video) return false;
  {
    std::lock_guard lock(video_mutex_);
    video_ = std::move(video);
  }
  // Installed after video_ is set, so even the first notice finds the child.
  control->SetHandlers([this](int width, int height) { OnControlResized(width, height); },
                       [this](bool on_child) { OnControlFocused(on_child); });
  control_ = std::move(control);
  return true;
}

void ControlWindow::Destroy() {
  std::unique_ptr<kit::platform::Window> video;
  {
    std::lock_guard lock(video_mutex_);
    // Moved out under the lock but destroyed outside it, so a handler waiting for the mutex can
    // still finish.
    video = std::move(video_);
  }
  video.reset();
  // The window's destruction waits for a handler that is running; one that
  // runs before it finds no video window and does nothing.
  control_.reset();
}

bool ControlWindow::exists() const { return control_ != nullptr; }

void ControlWindow::SetRect(const Rect& rect) {
  if (!control_) return;
  control_->Move(rect);
  // Also done by the resize notice; moving to the same size is a no-op there.
  OnControlResized(rect.width, rect.height);
}

std::unique_ptr<kit::platform::DeviceContext> ControlWindow::GetVideoDC() {
  std::lock_guard lock(video_mutex_);
  return video_ ? video_->GetDC() : nullptr;
}

bool ControlWindow::HasVideoWindow() const {
  std::lock_guard lock(video_mutex_);
  return video_ != nullptr;
}

void ControlWindow::OnControlResized(int width, int height) {
  std::lock_guard lock(video_mutex_);
  if (!video_) return;
  // Child coordinates are relative to the control, so the origin stays (0, 0) wherever the host
  // moves it.
  const Rect target{0, 0, width, height};
  if (video_->GetWindowRect() != target) video_->Move(target);
}

void ControlWindow::OnControlFocused(bool focus_on_child) {
  // Called before the lock is taken, so the callback may itself use GetVideoDC or HasVideoWindow.
  if (on_focused) on_focused();
  if (focus_on_child) return;
  std::lock_guard lock(video_mutex_);
  if (video_) video_->SetFocus();
}

}  // namespace vistrel
