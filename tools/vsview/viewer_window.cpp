/*
 * Runs an X11 window that holds the embedded control and, above it, a small text label as a child
 * window. Open builds them in order: connection, window, control, label. After that Poll drains
 * the pending events without blocking, and a new window size or picture size leads to Place, which
 * works out the control's rectangle again. The methods share one Xlib connection and the stored
 * sizes and label text without a lock, so they belong on one thread.
 */
#include "vsview/viewer_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/ole_embedding.h"

namespace kit::tools::vsview {

using namespace kit::host;

namespace {

// The X server went away (a logout ends it as it signals its clients). Xlib's
// own handler calls exit(), whose destructors would run beside the control's
// threads while they, or a stop already under way, still use what those
// destructors take away. One line and the status 1, at once, instead.
int DisplayLost(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  const std::string line = "vsview: the display " + std::string(name ? name : "") + " went away\n";
  // Written straight to the descriptor, because _exit flushes no stream buffers.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

class X11ViewerWindow final : public ViewerWindow {
 public:
  // Also runs when Open failed part way, hence the null checks. The embedding goes first, while
  // its parent window still exists; destroying the window takes the label, its child, along.
  ~X11ViewerWindow() override {
    embedding_.reset();
    if (display_) {
      if (gc_) XFreeGC(display_, gc_);
      if (font_) XFreeFont(display_, font_);
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  bool Open(ControlHost& host, const std::string& title, std::string& why) {
    XSetIOErrorHandler(DisplayLost);  // for the control's connection too
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      why = "no display";
      return false;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XStoreName(display_, window_, title.c_str());
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask);
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager's close button arrives in Poll as a ClientMessage
    // instead of ending the connection.
    XSetWMProtocols(display_, window_, &wm_delete_, 1);
    XMapWindow(display_, window_);
    // Waits until the server has handled the requests, so that the window exists before the
    // control, on a connection of its own, refers to it.
    XSync(display_, False);

    embedding_ = OleEmbedding::InPlace(host, window_, {0, 0, width_, height_}, why);
    if (!embedding_) return false;
    CreateLabel();  // after the control's window, so that it lies above it
    return true;
  }

  // When several keys are waiting, the last one that yields text is returned and the earlier ones
  // are lost.
  char Poll() override {
    char key = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // ConfigureNotify also comes when the window merely moves; comparing sizes skips the layout
      // then.
      if (event.type == ConfigureNotify && event.xconfigure.window == window_ &&
          (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        Place();
      } else if (event.type == Expose && event.xexpose.window == label_) {
        DrawLabel();
      } else if (event.type == KeyPress) {
        char text[8] = {};
        KeySym sym;
        // Keys without text, such as Shift or the arrows, give a length of 0 and leave the key
        // unchanged.
        if (XLookupString(&event.xkey, text, sizeof text, &sym, nullptr) > 0) key = text[0];
      } else if (event.type == ClientMessage &&
                 static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_) {
        // Closing just sets a flag here; the window stays until its owner destroys this object.
        closed_ = true;
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
        closed_ = true;
      }
    }
    return key;
  }
  bool closed() const override { return closed_; }

  void SetPictureSize(int width, int height, bool stretch) override {
    picture_width_ = width;
    picture_height_ = height;
    stretch_ = stretch;
    Place();
  }

  // The request goes to the root window with the substructure masks, which is how it reaches the
  // window manager. The window's size changes later, through a ConfigureNotify that Poll handles.
  void ToggleFullScreen() override {
    // The window manager's full-screen state (EWMH), toggled.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // _NET_WM_STATE_TOGGLE
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
    // Marks the sender as a normal application; l[2], the unused second property, stays 0 from the
    // initialiser.
    event.xclient.data.l[3] = 1;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  void SetOverlay(const std::string& text) override {
    if (text == label_text_) return;
    label_text_ = text;
    // The label's name is its text, for whoever inspects the window tree.
    XStoreName(display_, label_, text.c_str());
    if (text.empty()) {
      XUnmapWindow(display_, label_);
    } else {
      // Without a font the width is estimated at 6 pixels a byte: "REC" gives 6 * 3 + 2 * 6 = 30.
      const int width = (font_ ? XTextWidth(font_, text.c_str(), static_cast<int>(text.size()))
                               : 6 * static_cast<int>(text.size())) +
                        2 * kLabelPadding;
      XResizeWindow(display_, label_, static_cast<unsigned>(width), kLabelHeight);
      XMapRaised(display_, label_);
      // Drawn at once, since a label already on screen need not get an Expose when its text
      // changes.
      DrawLabel();
    }
    XFlush(display_);
  }

 private:
  static constexpr int kLabelPadding = 6;
  static constexpr unsigned kLabelHeight = 20;

  // The control's rectangle: the whole window, or the largest one of the
  // picture's shape centred in it.
  void Place() {
    RECT rect{0, 0, width_, height_};
    // Until SetPictureSize has given a real size, the control fills the whole window.
    if (!stretch_ && picture_width_ > 0 && picture_height_ > 0) {
      const long scaled_height = static_cast<long>(width_) * picture_height_ / picture_width_;
      // Full width fits, so the bars lie above and below: a 1920x1080 picture in a 704x576 window
      // is 704 * 1080 / 1920 = 396 high, from top 90 to bottom 486.
      if (scaled_height <= height_) {
        rect.top = static_cast<LONG>((height_ - scaled_height) / 2);
        rect.bottom = rect.top + static_cast<LONG>(scaled_height);
      } else {
        // Too high at full width, so the height sets the scale: a 704x576 picture in a 704x300
        // window is 300 * 704 / 576 = 366 wide, from left 169 to right 535.
        const long scaled_width = static_cast<long>(height_) * picture_width_ / picture_height_;
        rect.left = static_cast<LONG>((width_ - scaled_width) / 2);
        rect.right = rect.left + static_cast<LONG>(scaled_width);
      }
    }
    if (embedding_) embedding_->SetRect(rect);
    if (!label_text_.empty()) XRaiseWindow(display_, label_);
  }

  // The label is left unmapped; SetOverlay shows it once there is text. If the server has no
  // "fixed" font, font_ stays null and the measuring code falls back to estimates.
  void CreateLabel() {
    const int screen = DefaultScreen(display_);
    label_ = XCreateSimpleWindow(display_, window_, 8, 8, 60, kLabelHeight, 0,
                                 WhitePixel(display_, screen), BlackPixel(display_, screen));
    XSelectInput(display_, label_, ExposureMask);
    font_ = XLoadQueryFont(display_, "fixed");
    gc_ = XCreateGC(display_, label_, 0, nullptr);
    XSetForeground(display_, gc_, 0xFF4040);
    if (font_) XSetFont(display_, gc_, font_->fid);
  }

  void DrawLabel() {
    if (label_text_.empty()) return;
    XClearWindow(display_, label_);
    // The baseline puts the text near the middle of the label: an ascent of 10 gives (20 + 10) / 2
    // - 1 = 14 pixels from the top.
    const int ascent = font_ ? font_->ascent : 10;
    XDrawString(display_, label_, gc_, kLabelPadding,
                (static_cast<int>(kLabelHeight) + ascent) / 2 - 1, label_text_.c_str(),
                static_cast<int>(label_text_.size()));
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Window label_ = 0;
  XFontStruct* font_ = nullptr;
  GC gc_ = nullptr;
  std::string label_text_;
  int picture_width_ = 0, picture_height_ = 0;
  bool stretch_ = false;
  Atom wm_delete_ = 0;
  // The size asked for at creation; afterwards these follow what ConfigureNotify reports.
  int width_ = 704, height_ = 576;
  bool closed_ = false;
  std::unique_ptr<OleEmbedding> embedding_;
};

}  // namespace

std::unique_ptr<ViewerWindow> ViewerWindow::Open(ControlHost& host, const std::string& title,
                                                 std::string& why) {
  if (std::getenv("DISPLAY") == nullptr) {
    why = "no display (DISPLAY is not set)";
    return nullptr;
  }
  auto window = std::make_unique<X11ViewerWindow>();
  // On failure the destructor releases whatever Open had already created.
  if (!window->Open(host, title, why)) return nullptr;
  return window;
}

}  // namespace kit::tools::vsview
