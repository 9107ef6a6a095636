// vsview with its window on a real X server (run under with_xvfb.sh): the
// control is embedded in the viewer's window, shows the picture, and follows
// a resize of the window, and q typed into it quits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_program.h"
#include "command_output.h"
#include "emulator/emulator.h"
#include "loopback.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// The top-level window whose name is `title`, or 0.
Window FindWindow(Display* display, Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, under, &name) && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    if (match) return under;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i)
    found = FindWindow(display, children[i], title);
  if (children) XFree(children);
  return found;
}

// The size of the first child of `window` (the control's window).
bool ChildSize(Display* display, Window window, int& width, int& height) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count) || count == 0) return false;
  XWindowAttributes attributes;
  const bool ok = XGetWindowAttributes(display, children[0], &attributes);
  XFree(children);
  width = attributes.width;
  height = attributes.height;
  return ok;
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The viewer's top-level window for the server at `bind`, once it appears
// within `limit` (0 if it does not).
Window WaitForViewerWindow(Display* display, const std::string& bind,
                           std::chrono::milliseconds limit) {
  Window window = 0;
  Eventually(
      [&] {
        return (window = FindWindow(display, DefaultRootWindow(display), "vsview " + bind)) != 0;
      },
      limit);
  return window;
}

TEST(VsviewWindow, EmbedsTheControlFollowsAResizeAndQuitsOnQ) {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) GTEST_SKIP() << "no X display (run under with_xvfb.sh)";
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.resolution = 6;
  emulator::Server server(options);
  server.Start();

  const std::string command = "SDL_AUDIODRIVER=dummy VS_PASSWORD=" + options.password +
                              " " VSVIEW_PATH " --no-status --seconds 20 --snapshot x11-shot.png " +
                              options.bind + " > vsview-x11.log 2>&1";
  std::filesystem::remove("x11-shot.png");
  std::thread viewer([&] { EXPECT_EQ(std::system(command.c_str()), 0); });

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = WaitForViewerWindow(display, options.bind, 3s);
  ASSERT_NE(window, 0u);
  int width = 0, height = 0;
  ASSERT_TRUE(
      Eventually([&] { return ChildSize(display, window, width, height) && width == 704; }, 2s))
      << width << "x" << height;
  EXPECT_EQ(height, 576);

  // The live picture reaches the window: somewhere in it a pixel is not black.
  EXPECT_TRUE(Eventually(
      [&] {
        XImage* image = XGetImage(display, window, 0, 0, 704, 576, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        bool lit = false;
        for (int y = 8; y < 576 && !lit; y += 16)
          for (int x = 8; x < 704 && !lit; x += 16) lit = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
        XDestroyImage(image);
        return lit;
      },
      3s));

  // The picture keeps its shape: 176x144 in a 320x240 window is 293x240.
  XResizeWindow(display, window, 320, 240);
  XSync(display, False);
  EXPECT_TRUE(Eventually(
      [&] { return ChildSize(display, window, width, height) && width == 293 && height == 240; },
      2s))
      << width << "x" << height;

  // q typed into the window ends the viewer long before its --seconds.
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = display;
  key.window = window;
  key.root = DefaultRootWindow(display);
  key.keycode = XKeysymToKeycode(display, XK_q);
  key.same_screen = True;
  XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
  XFlush(display);
  const auto sent = std::chrono::steady_clock::now();
  viewer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  XCloseDisplay(display);
  // The window showed the pictures without the control handing each one
  // out; the snapshot at the end asked for one of its own.
  std::ifstream log("vsview-x11.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("snapshot x11-shot.png (176x144)"), std::string::npos) << text;
  EXPECT_GT(std::filesystem::file_size("x11-shot.png"), 100u);
}

// The name of a child window of `window` (the viewer's state label) that
// is mapped, or empty.
std::string MappedLabel(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::string text;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return text;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    char* name = nullptr;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && XFetchName(display, children[i], &name) &&
        name != nullptr) {
      text = name;
      XFree(name);
    }
  }
  if (children) XFree(children);
  return text;
}

// The server goes away while vsview records and comes back: the window says
// "reconnecting…", then "REC" again; the recording goes on in a second file;
// the run ends with the failure it reported.
TEST(VsviewWindow, ReconnectsToARestartedServerAndRecordsIntoANewFile) {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) GTEST_SKIP() << "no X display (run under with_xvfb.sh)";
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.resolution = 6;
  options.key_interval = 10;
  auto server = std::make_unique<emulator::Server>(options);
  server->Start();
  std::filesystem::remove("reconnect.avi");
  std::filesystem::remove("reconnect-2.avi");

  tools_test::ChildProgram vsview(
      {VSVIEW_PATH, "--no-status", "--seconds", "60", "--record", "reconnect.avi", options.bind},
      {"SDL_AUDIODRIVER=dummy", "VS_PASSWORD=" + options.password});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = WaitForViewerWindow(display, options.bind, 5s);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(Eventually([&] { return MappedLabel(display, window) == "REC"; }, 5s))
      << vsview.output();
  std::this_thread::sleep_for(1500ms);

  server->Stop();
  EXPECT_TRUE(vsview.WaitForOutput(
      "vsview: the stream from " + options.bind + " stopped (error 2050)", 10s))
      << vsview.output();
  EXPECT_TRUE(Eventually([&] { return MappedLabel(display, window) == "reconnecting\u2026"; }, 3s))
      << MappedLabel(display, window);
  std::this_thread::sleep_for(1500ms);
  server = std::make_unique<emulator::Server>(options);
  server->Start();
  EXPECT_TRUE(vsview.WaitForOutput("connected again to " + options.bind, 20s)) << vsview.output();
  EXPECT_TRUE(vsview.WaitForOutput("recording to reconnect-2.avi", 5s)) << vsview.output();
  EXPECT_TRUE(Eventually([&] { return MappedLabel(display, window) == "REC"; }, 3s))
      << MappedLabel(display, window);
  std::this_thread::sleep_for(1500ms);

  vsview.Signal(SIGTERM);
  EXPECT_EQ(vsview.Wait(10s), 1) << vsview.output();
  XCloseDisplay(display);
  for (const char* file : {"reconnect.avi", "reconnect-2.avi"}) {
    // Both files start at a key frame and hold frames.
    const std::string probe =
        std::string(
            "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 ") +
        file + " 2>&1 | head -1";
    const std::string frames = kit::test::RunCommand(probe).text;
    EXPECT_EQ(frames.substr(0, 1), "K") << file << ": " << frames;
  }
}

// A logout: the X server, the device and vsview are told to end at the same
// moment. vsview ends with one line and a failure status, never with an
// uncaught exception out of its exit path (5 rounds: the order varies).
// Each round runs on an X server of its own, which it kills.
TEST(VsviewDisplay, ALostDisplayWhileStoppingEndsWithOneLineNotACrash) {
#ifndef XVFB_PATH
  GTEST_SKIP() << "no Xvfb";
#else
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tools_test::ChildProgram xvfb(
        {XVFB_PATH, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(xvfb.WaitForOutput("\n", 30s)) << "Xvfb: " << xvfb.output();
    const std::string number = xvfb.output().substr(0, xvfb.output().find('\n'));
    emulator::Options options;
    options.bind = kit::test::unique_loopback_address();
    options.resolution = 6;
    emulator::Server server(options);
    server.Start();
    tools_test::ChildProgram vsview(
        {VSVIEW_PATH, "--no-status", options.bind},
        {"DISPLAY=:" + number, "SDL_AUDIODRIVER=dummy", "VS_PASSWORD=" + options.password});
    ASSERT_TRUE(vsview.WaitForOutput("stream:", 10s)) << vsview.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 200 * round));

    xvfb.Signal(SIGTERM);
    vsview.Signal(SIGTERM);
    server.Stop();
    const int status = vsview.Wait(10s);
    const std::string out = vsview.output();
    EXPECT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << out;
    EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
    size_t display_lines = 0;
    for (size_t at = out.find("display"); at != std::string::npos; at = out.find("display", at + 1))
      ++display_lines;
    EXPECT_LE(display_lines, 1u) << out;
    xvfb.Wait(10s);
  }
#endif
}

}  // namespace
