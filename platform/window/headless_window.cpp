/*
 * Keeps a window's picture in memory and lets device contexts draw into it. The window and its
 * contexts share one Surface, whose mutex guards geometry, pixels and flags, so a context may
 * outlive its window and then simply fails to put images. A context hands out its own buffer to be
 * filled without the lock, and the lock is taken only when that image is put. Handlers are called
 * after the surface lock is released, so they may call back into the window.
 */
#include "window/headless_window.h"

#include <algorithm>
#include <cstring>

namespace kit::platform {

// The shared state: outlives the window while a device context still uses it.
struct HeadlessWindow::Surface {
  mutable std::mutex mutex;
  Rect rect;
  bool alive = true;
  bool focused = false;
  uint64_t images_put = 0;
  std::vector<uint32_t> pixels;  // rect.width x rect.height, black at first
  std::vector<uint32_t> spare;   // an image buffer kept for the next context

  // Clears the whole picture to black, and a negative side counts as 0, so a rect of -5 x 10 holds
  // no pixels.
  void ResizePixels() {
    pixels.assign(static_cast<size_t>(std::max(rect.width, 0)) * std::max(rect.height, 0), 0);
  }
};

class HeadlessWindow::Context : public DeviceContext {
 public:
  explicit Context(std::shared_ptr<Surface> surface) : surface_(std::move(surface)) {
    std::lock_guard lock(surface_->mutex);
    width_ = surface_->rect.width;
    height_ = surface_->rect.height;
    // Takes over the buffer a former context left, which saves an allocation; a second context
    // open at the same time finds an empty one and allocates its own.
    image_.swap(surface_->spare);
  }
  ~Context() override {
    std::lock_guard lock(surface_->mutex);
    // The larger of the two buffers stays for the next context, and the other is freed with this
    // one.
    if (surface_->spare.capacity() < image_.capacity()) surface_->spare.swap(image_);
  }
  PixelLayout layout() const override { return PixelLayout::kBgrx32; }
  int width() const override { return width_; }
  int height() const override { return height_; }

  uint8_t* BeginImage(int width, int height, int* stride) override {
    if (width <= 0 || height <= 0) return nullptr;
    image_width_ = width;
    image_height_ = height;
    // The slack is 64 / 4 = 16 words, so a 4 x 2 image gets 8 + 16 = 24. Reused words keep their
    // old values, so the caller must fill every pixel.
    image_.resize(static_cast<size_t>(width) * height + kImageSlackBytes / sizeof(uint32_t));
    if (stride) *stride = width * 4;
    return reinterpret_cast<uint8_t*>(image_.data());
  }

  bool PutImage(int x, int y) override {
    std::lock_guard lock(surface_->mutex);
    if (!surface_->alive || image_width_ <= 0) return false;
    const int target_width = surface_->rect.width;
    const int target_height = surface_->rect.height;
    if (x == 0 && y == 0 && image_width_ == target_width && image_height_ == target_height) {
      // An image that covers the whole window (the live view's every
      // frame) becomes its pixels: a swap instead of a copy of the picture.
      // The old pixels become the next image, which its caller fills anew.
      surface_->pixels.swap(image_);
      ++surface_->images_put;
      return true;
    }
    // Clips to the window: a 5 wide image at x = -2 in a 10 wide window gives left 0 and right 3,
    // so each row copies 3 pixels starting at image column 2.
    const int left = std::max(x, 0), right = std::min(x + image_width_, target_width);
    const int top = std::max(y, 0), bottom = std::min(y + image_height_, target_height);
    for (int row = top; row < bottom; ++row) {
      const uint32_t* from =
          image_.data() + static_cast<size_t>(row - y) * image_width_ + (left - x);
      uint32_t* to = surface_->pixels.data() + static_cast<size_t>(row) * target_width + left;
      if (right > left) std::memcpy(to, from, static_cast<size_t>(right - left) * 4);
    }
    // Counts even an image that was clipped away entirely.
    ++surface_->images_put;
    return true;
  }

 private:
  std::shared_ptr<Surface> surface_;
  int width_ = 0, height_ = 0;
  int image_width_ = 0, image_height_ = 0;
  std::vector<uint32_t> image_;
};

HeadlessWindow::HeadlessWindow(const std::string& class_name, const Rect& rect, uint32_t style)
    : class_name_(class_name), style_(style), surface_(std::make_shared<Surface>()) {
  surface_->rect = rect;
  surface_->ResizePixels();
}

HeadlessWindow::~HeadlessWindow() {
  // The parent lists its children by raw pointer, so the entry must go before this object does.
  if (parent_) {
    std::lock_guard lock(parent_->surface_->mutex);
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  std::lock_guard lock(surface_->mutex);
  surface_->alive = false;
  // Children belong to whoever created them and live on as roots of their own trees.
  for (HeadlessWindow* child : children_) child->parent_ = nullptr;
}

Rect HeadlessWindow::GetWindowRect() const {
  std::lock_guard lock(surface_->mutex);
  return surface_->rect;
}

void HeadlessWindow::Move(const Rect& rect) {
  bool resized;
  {
    std::lock_guard lock(surface_->mutex);
    resized = rect.width != surface_->rect.width || rect.height != surface_->rect.height;
    surface_->rect = rect;
    if (resized) surface_->ResizePixels();
  }
  // Only a new size is reported; a mere move keeps the pixels and stays silent.
  if (resized) NotifyResized(rect.width, rect.height);
}

std::unique_ptr<DeviceContext> HeadlessWindow::GetDC() {
  return std::make_unique<Context>(surface_);
}

std::unique_ptr<Window> HeadlessWindow::CreateChild(const std::string& class_name, const Rect& rect,
                                                    uint32_t style) {
  auto child = std::make_unique<HeadlessWindow>(class_name, rect, style);
  child->parent_ = this;
  std::lock_guard lock(surface_->mutex);
  children_.push_back(child.get());
  return child;
}

void HeadlessWindow::SetFocus() {
  // Focus moves within one window tree: the previous holder loses it.
  HeadlessWindow* root = this;
  while (root->parent_) root = root->parent_;
  // A std::function, because the lambda calls itself for each child.
  std::function<void(HeadlessWindow*)> clear = [&](HeadlessWindow* w) {
    {
      std::lock_guard lock(w->surface_->mutex);
      w->surface_->focused = false;
    }
    for (HeadlessWindow* child : w->children_) clear(child);
  };
  clear(root);
  {
    std::lock_guard lock(surface_->mutex);
    surface_->focused = true;
  }
  NotifyFocusIn(false);
}

HeadlessWindow::Picture HeadlessWindow::Snapshot() const {
  std::lock_guard lock(surface_->mutex);
  // Size and pixels are copied under one lock, so they belong to the same moment.
  Picture picture{surface_->rect.width, surface_->rect.height, surface_->pixels};
  // Pixels that were an image keep its slack.
  picture.pixels.resize(static_cast<size_t>(std::max(picture.width, 0)) *
                        std::max(picture.height, 0));
  return picture;
}

uint64_t HeadlessWindow::images_put() const {
  std::lock_guard lock(surface_->mutex);
  return surface_->images_put;
}

bool HeadlessWindow::has_focus() const {
  std::lock_guard lock(surface_->mutex);
  return surface_->focused;
}

}  // namespace kit::platform
