// The control embedded in a host's X11 window the way a container embeds it
// (run under with_xvfb.sh): the container's in-place site gives its window, the
// control makes its own window and the video window inside, and the live
// picture of the simulated server appears on the screen there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "control/zel_vs_qtr.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "test_container.h"

#include "control/x11_screen.h"  // last: it brings in Xlib

namespace vistrel::test {
namespace {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(HostOnX11, EmbeddedControlShowsTheLivePictureInTheHostWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under with_xvfb.sh)";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  X11Screen host;
  ASSERT_TRUE(host);

  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.frame_rate = 25;
  options.key_interval = 10;
  emulator::Server server(options);
  server.Start();

  EmbeddedControl control;
  ASSERT_EQ(CreateThroughFactory(control), S_OK);
  ContainerSite site;
  site.parent_window = host.CreateWindow(420, 340);
  site.place = {20, 10, 372, 298};
  auto ole = control.As<IOleObject>(IID_IOleObject);
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, 0, nullptr), S_OK);

  HWND own = 0;
  auto in_place = control.As<IOleInPlaceObject>(IID_IOleInPlaceObject);
  ASSERT_EQ(in_place->GetWindow(&own), S_OK);
  ASSERT_NE(own, 0u);
  EXPECT_EQ(host.ParentOf(own), site.parent_window);
  EXPECT_EQ(host.Geometry(own), (kit::platform::Rect{20, 10, 352, 288}));
  auto qtr = control.As<IZelVSQTR>(IID_IZelVSQTR);
  auto& impl = *static_cast<ZelVSQTR*>(qtr.Get());
  const uint64_t video = impl.window().video_window()->native_id();
  EXPECT_EQ(host.ParentOf(video), own);
  EXPECT_EQ(host.Geometry(video), (kit::platform::Rect{0, 0, 352, 288}));

  BSTR address = BstrFromText(options.bind.c_str());
  BSTR user = BstrFromText("admin");
  ASSERT_EQ(qtr->Connect(address, user, user), S_OK);
  SysFreeString(address);
  SysFreeString(user);
  ASSERT_TRUE(WaitUntil([&] { return impl.stream().frames_drawn() >= 5; },
                        std::chrono::milliseconds(4000)));
  EXPECT_GE(host.BarColoursOnScreen(video), 6);

  // The container moves and resizes the control: the picture follows.
  const RECT moved{0, 0, 320, 240};
  ASSERT_EQ(in_place->SetObjectRects(&moved, &moved), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return host.Geometry(video).width == 320; },
                        std::chrono::milliseconds(2000)));
  EXPECT_EQ(host.Geometry(own), (kit::platform::Rect{0, 0, 320, 240}));
  EXPECT_EQ(host.Geometry(video), (kit::platform::Rect{0, 0, 320, 240}));
  const uint64_t drawn = impl.stream().frames_drawn();
  ASSERT_TRUE(WaitUntil([&] { return impl.stream().frames_drawn() >= drawn + 3; },
                        std::chrono::milliseconds(4000)));
  EXPECT_GE(host.BarColoursOnScreen(video), 6);

  // Focus given to the control's window: the site hears of it, the control
  // becomes UI-active and the focus moves on to the video window.
  host.Focus(own);
  EXPECT_TRUE(
      WaitUntil([&] { return host.FocusedWindow() == video; }, std::chrono::milliseconds(2000)));
  EXPECT_TRUE(
      WaitUntil([&] { return site.WasTold("OnFocus(true)"); }, std::chrono::milliseconds(2000)));
  EXPECT_TRUE(site.WasTold("OnUIActivate"));

  EXPECT_EQ(qtr->Disconnect(), S_OK);
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(impl.window().control_window(), nullptr);
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
}

}  // namespace
}  // namespace vistrel::test
