// The control on a real X server (run under xvfb-run): its window, the
// "SysAnimate32" video window inside it at the control's size, and the live
// picture as a screenshot of the screen shows it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "picture_check.h"

// Last: Xlib's macros (None, Bool, Status...) must not meet other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vistrel::test {
namespace {

using std::chrono::milliseconds;

// The test's own view of the display, as another client would have it.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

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
  // The screen's pixels where the window is.
  int BarColoursOnScreen(uint64_t id) {
    const kit::platform::Rect size = Geometry(id);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XImage* shot = XGetImage(display_, DefaultRootWindow(display_), x, y, size.width, size.height, AllPlanes, ZPixmap);
    if (!shot) return 0;
    const int seen = BarColoursSeen(size.width, size.height,
                                    [shot](int px, int py) { return static_cast<uint32_t>(XGetPixel(shot, px, py)) & 0xffffff; });
    XDestroyImage(shot);
    return seen;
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
  uint64_t CreateHostWindow(int width, int height) {
    const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

 private:
  Display* display_;
};

TEST(ControlOnX11, LivePictureInsideTheHostWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Screen screen;
  ASSERT_TRUE(screen);

  const emulator::Options options = LiveServerOptions(10);
  emulator::Server server(options);
  server.Start();

  ControlOptions control_options;
  control_options.window_backend = kit::platform::WindowBackend::kX11;
  TestControl control(control_options, {0, 0, 0, 0});
  const uint64_t host = screen.CreateHostWindow(400, 320);
  ASSERT_TRUE(control.impl().CreateControlWindow(host, {10, 20, 352, 288}));
  auto* video = control.impl().window().video_window();
  ASSERT_NE(video, nullptr);
  ASSERT_FALSE(video->IsHeadless());
  EXPECT_EQ(screen.ClassOf(video->native_id()), "SysAnimate32");
  EXPECT_EQ(screen.Geometry(video->native_id()), (kit::platform::Rect{0, 0, 352, 288}));

  ASSERT_EQ(control.Connect(options.bind), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return control.impl().stream().frames_drawn() >= 5; }, milliseconds(4000)));
  EXPECT_GE(screen.BarColoursOnScreen(video->native_id()), 6);

  control.impl().SetControlRect({0, 0, 320, 240});
  ASSERT_TRUE(WaitUntil([&] { return screen.Geometry(video->native_id()).width == 320; }, milliseconds(2000)));
  EXPECT_EQ(screen.Geometry(video->native_id()), (kit::platform::Rect{0, 0, 320, 240}));
  const uint64_t drawn = control.impl().stream().frames_drawn();
  ASSERT_TRUE(WaitUntil([&] { return control.impl().stream().frames_drawn() >= drawn + 3; }, milliseconds(4000)));
  EXPECT_GE(screen.BarColoursOnScreen(video->native_id()), 6);

  // Focus given to the control's window moves on to the video window.
  screen.Focus(control.impl().window().control_window()->native_id());
  EXPECT_TRUE(WaitUntil([&] { return screen.FocusedWindow() == video->native_id(); }, milliseconds(2000)));

  EXPECT_EQ(control->Disconnect(), S_OK);
  control.impl().DestroyControlWindow();
}

}  // namespace
}  // namespace vistrel::test
