// The control on a real X server (run under with_xvfb.sh): its window, the
// "SysAnimate32" video window inside it at the control's size, and the live
// picture as a screenshot of the screen shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"

#include "x11_screen.h"  // last: it brings in Xlib

namespace vistrel::test {
namespace {

using std::chrono::milliseconds;

// /proc/self/task/ID of the thread named "x11-events", or empty.
std::string EventThreadTask() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "x11-events") return entry.path().string();
  }
  return {};
}

// How often the thread has gone to sleep of its own accord so far.
long VoluntarySwitches(const std::string& task) {
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

TEST(ControlOnX11, LivePictureInsideTheHostWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under with_xvfb.sh)";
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
  ASSERT_TRUE(
      WaitUntil([&] { return control.impl().stream().frames_drawn() >= 5; }, milliseconds(4000)));
  EXPECT_GE(screen.BarColoursOnScreen(video->native_id()), 6);

  control.impl().SetControlRect({0, 0, 320, 240});
  ASSERT_TRUE(WaitUntil([&] { return screen.Geometry(video->native_id()).width == 320; },
                        milliseconds(2000)));
  EXPECT_EQ(screen.Geometry(video->native_id()), (kit::platform::Rect{0, 0, 320, 240}));
  const uint64_t drawn = control.impl().stream().frames_drawn();
  ASSERT_TRUE(WaitUntil([&] { return control.impl().stream().frames_drawn() >= drawn + 3; },
                        milliseconds(4000)));
  EXPECT_GE(screen.BarColoursOnScreen(video->native_id()), 6);

  // Focus given to the control's window moves on to the video window.
  screen.Focus(control.impl().window().control_window()->native_id());
  EXPECT_TRUE(
      WaitUntil([&] { return screen.FocusedWindow() == video->native_id(); }, milliseconds(2000)));

  EXPECT_EQ(control->Disconnect(), S_OK);
  control.impl().DestroyControlWindow();
}

// The window system's event thread of a control whose window shows nothing
// new: it sleeps until the X server has something for it (here: the focus
// given by another client), instead of looking several times a second.
TEST(ControlOnX11, EventThreadSleepsUntilAnEventComes) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under with_xvfb.sh)";
  X11Screen screen;
  ASSERT_TRUE(screen);
  ControlOptions control_options;
  control_options.window_backend = kit::platform::WindowBackend::kX11;
  TestControl control(control_options, {0, 0, 0, 0});
  const uint64_t host = screen.CreateWindow(200, 160);
  ASSERT_TRUE(control.impl().CreateControlWindow(host, {0, 0, 176, 144}));
  auto* video = control.impl().window().video_window();
  ASSERT_NE(video, nullptr);

  const std::string task = EventThreadTask();
  ASSERT_FALSE(task.empty());
  std::this_thread::sleep_for(milliseconds(300));  // the window's own start-up events
  const long before = VoluntarySwitches(task);
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_LE(VoluntarySwitches(task) - before, 2);

  screen.Focus(control.impl().window().control_window()->native_id());
  EXPECT_TRUE(
      WaitUntil([&] { return screen.FocusedWindow() == video->native_id(); }, milliseconds(2000)));
  control.impl().DestroyControlWindow();
}

}  // namespace
}  // namespace vistrel::test
