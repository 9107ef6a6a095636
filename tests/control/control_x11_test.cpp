// The control on a real X server (run under xvfb-run): its window, the
// "SysAnimate32" video window inside it at the control's size, and the live
// picture as a screenshot of the screen shows it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"

#include "x11_screen.h"  // last: it brings in Xlib

namespace vistrel::test {
namespace {

using std::chrono::milliseconds;

TEST(ControlOnX11, LivePictureInsideTheHostWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run)";
  X11Screen screen;
  ASSERT_TRUE(screen);

  const emulator::Options options = LiveServerOptions(10);
  emulator::Server server(options);
  server.Start();

  ControlOptions control_options;
  control_options.window_backend = kit::platform::WindowBackend::kX11;
  TestControl control(control_options, {0, 0, 0, 0});
  const uint64_t host = screen.CreateWindow(400, 320);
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
