// The control against the simulated server: the live picture, the loss of
// the server, the address and password checks on the wire, and Connect's
// failure codes from real faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "picture_check.h"

namespace vistrel::test {
namespace {

using std::chrono::milliseconds;

using ControlStream = LiveServerTest;

std::function<uint32_t(int, int)> PixelsOf(const kit::platform::HeadlessWindow::Picture& picture) {
  return [&picture](int x, int y) { return picture.At(x, y); };
}

TEST_F(ControlStream, LivePictureShowsTheTestPattern) {
  Start();
  TestControl control;
  ASSERT_EQ(control.Connect(address()), S_OK)
      << ::testing::PrintToString(control.sink->ErrorCodes());
  EXPECT_TRUE(control.IsConnected());
  EXPECT_FALSE(control.IsDisconnected());
  ASSERT_TRUE(
      WaitUntil([&] { return control.impl().stream().frames_drawn() >= 5; }, milliseconds(4000)));
  EXPECT_EQ(control.impl().stream().picture_width(), 352);
  EXPECT_EQ(control.impl().stream().picture_height(), 288);
  const auto picture = control.video()->Snapshot();
  ASSERT_EQ(picture.width, 352);
  EXPECT_GE(BarColoursSeen(picture.width, picture.height, PixelsOf(picture)), 6);
  // The sound is decoded and handed to the player.
  EXPECT_TRUE(WaitUntil([&] { return control.audio->blocks > 0; }, milliseconds(2000)));
  EXPECT_EQ(control.audio->opened, 1);
  EXPECT_TRUE(control.sink->ErrorCodes().empty());
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.IsConnected());
  EXPECT_TRUE(control.IsDisconnected());
  const auto after = control.video()->Snapshot();
  EXPECT_TRUE(IsBlack(after.width, after.height, PixelsOf(after)));
}

TEST_F(ControlStream, PictureFollowsTheWindowSize) {
  Start();
  TestControl control;
  ASSERT_EQ(control.Connect(address()), S_OK);
  control.impl().SetControlRect({0, 0, 640, 480});
  EXPECT_EQ(control.impl().window().video_window()->GetWindowRect(),
            (kit::platform::Rect{0, 0, 640, 480}));
  const uint64_t drawn = control.impl().stream().frames_drawn();
  ASSERT_TRUE(WaitUntil([&] { return control.impl().stream().frames_drawn() >= drawn + 3; },
                        milliseconds(4000)));
  const auto picture = control.video()->Snapshot();
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 480);
  EXPECT_GE(BarColoursSeen(picture.width, picture.height, PixelsOf(picture)), 6);
}

TEST_F(ControlStream, LossOfTheServerTurnsThePictureBlack) {
  emulator::Server& server = Start();
  TestControl control;
  ASSERT_EQ(control.Connect(address()), S_OK);
  ASSERT_TRUE(
      WaitUntil([&] { return control.impl().stream().frames_drawn() >= 3; }, milliseconds(4000)));
  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !control.IsConnected() && control.IsDisconnected(); },
                        milliseconds(4000)));
  EXPECT_TRUE(control.impl().connected_flag());
  // Black at every tick: keep painting, and all of it black.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto p = control.video()->Snapshot();
        return IsBlack(p.width, p.height, PixelsOf(p));
      },
      milliseconds(2000)));
  const uint64_t painted = control.video()->images_put();
  EXPECT_TRUE(
      WaitUntil([&] { return control.video()->images_put() - painted >= 3; }, milliseconds(4000)));
  // The flag stays until the host disconnects.
  control.sink->Clear();
  EXPECT_EQ(control.Connect(address()), S_FALSE);
  EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1041});
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_FALSE(control.impl().connected_flag());
}

// Vertical bars look the same on every row of the band between the caption
// and the bouncing box; a picture drawn with the wrong row length does not.
double BarRowsAgreement(const kit::platform::HeadlessWindow::Picture& picture) {
  int agree = 0, samples = 0;
  const int top = picture.height / 5, bottom = picture.height * 9 / 20;
  for (int x = 2; x < picture.width; x += 5) {
    const int first = BarClass(picture.At(x, top));
    if (first < 0) continue;
    for (int y = top + 3; y < bottom; y += 7) {
      ++samples;
      if (BarClass(picture.At(x, y)) == first) ++agree;
    }
  }
  return samples ? static_cast<double>(agree) / samples : 0.0;
}

// After a corrupt stream the library starts the stream again, and a stream
// that comes back at another size is shown whole at that size.
TEST_F(ControlStream, StreamRestartedAtAnotherSizeIsShownWhole) {
  emulator::Server& server = Start();
  TestControl control;
  ASSERT_EQ(control.Connect(address()), S_OK);
  LiveStream& stream = control.impl().stream();
  ASSERT_TRUE(WaitUntil([&] { return stream.frames_drawn() >= 3; }, milliseconds(4000)));
  ASSERT_EQ(stream.picture_width(), 352);
  EXPECT_GE(BarRowsAgreement(control.video()->Snapshot()), 0.9);

  server.set_setting("video.resolution", "3");  // QCIF, for streams started from now on
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = true; });
  ASSERT_TRUE(WaitUntil([&] { return !control.IsConnected(); }, milliseconds(3000)));
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = false; });
  ASSERT_TRUE(WaitUntil([&] { return stream.picture_width() == 176; }, milliseconds(5000)));
  const uint64_t drawn = stream.frames_drawn();
  ASSERT_TRUE(WaitUntil([&] { return stream.frames_drawn() >= drawn + 5; }, milliseconds(4000)));
  const auto picture = control.video()->Snapshot();
  EXPECT_GE(BarColoursSeen(picture.width, picture.height, PixelsOf(picture)), 6);
  EXPECT_GE(BarRowsAgreement(picture), 0.9);
  EXPECT_EQ(control->Disconnect(), S_OK);
}

TEST_F(ControlStream, ReconnectAfterDisconnect) {
  Start();
  TestControl control;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(control.Connect(address()), S_OK);
    const uint64_t drawn = control.impl().stream().frames_drawn();
    EXPECT_TRUE(WaitUntil([&] { return control.impl().stream().frames_drawn() > drawn; },
                          milliseconds(4000)));
    EXPECT_EQ(control->Disconnect(), S_OK);
  }
  EXPECT_TRUE(control.sink->ErrorCodes().empty());
}

TEST_F(ControlStream, ThirtyTwoCharacterAddressReachesTheLibrary) {
  emulator::Server& server = Start();
  // The same loopback address padded to exactly 32 characters: the last
  // number written in octal with leading zeros.
  const std::string prefix = address().substr(0, address().rfind('.') + 1);
  const int last = std::stoi(address().substr(address().rfind('.') + 1));
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", last);
  const std::string padded =
      prefix + std::string(32 - prefix.size() - std::strlen(octal), '0') + octal;
  ASSERT_EQ(padded.size(), 32u);
  TestControl control;
  const HRESULT hr = control.Connect(padded);
  for (short code : control.sink->ErrorCodes()) EXPECT_NE(code, 1026);
  if (hr == S_OK) {
    EXPECT_TRUE(server.WaitFor(
        [](const emulator::Record& r) { return r.channel == emulator::Channel::stream; },
        milliseconds(2000)));
  } else {
    // A resolver that does not read this form still got the address.
    EXPECT_EQ(hr, E_FAIL);
  }
}

TEST_F(ControlStream, RefusedArgumentsSendNothing) {
  emulator::Server& server = Start();
  TestControl control;
  EXPECT_EQ(control.Connect(address(), "admin", "ad\nmin"), E_FAIL);
  EXPECT_EQ(control.Connect(address() + std::string(33 - address().size(), ' ')), E_FAIL);
  EXPECT_EQ(control.sink->ErrorCodes(), (std::vector<short>{1026, 1026}));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(server.records().empty());
}

TEST_F(ControlStream, ConnectFailureCodesFromServerFaults) {
  struct Case {
    const char* what;
    void (*fault)(emulator::Options&);
    short code;
  };
  const Case cases[] = {
      {"connections refused", [](emulator::Options& o) { o.faults.refuse_connections = true; },
       1031},
      {"wrong password", [](emulator::Options& o) { o.password = "other"; }, 1030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options_.bind = kit::test::unique_loopback_address();
    c.fault(options_);
    Start();
    TestControl control;
    EXPECT_EQ(control.Connect(address()), E_FAIL);
    EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{c.code});
    EXPECT_FALSE(control.impl().connected_flag());
    EXPECT_TRUE(control.IsDisconnected());
    server_.reset();
    options_ = emulator::Options{};
  }
}

TEST_F(ControlStream, FramesLargerThanTheFetchBufferAreNeverShown) {
  options_.faults.oversized_frame = true;
  options_.audio = false;
  Start();
  TestControl control;
  ASSERT_EQ(control.Connect(address()), S_OK);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(control.impl().stream().frames_drawn(), 0u);
  EXPECT_TRUE(control.sink->ErrorCodes().empty());
  // Normal frames again: the picture comes back.
  server_->UpdateFaults([](emulator::Faults& f) { f.oversized_frame = false; });
  EXPECT_TRUE(
      WaitUntil([&] { return control.impl().stream().frames_drawn() > 0; }, milliseconds(4000)));
}

TEST_F(ControlStream, NothingListeningGives1031) {
  TestControl control;
  EXPECT_EQ(control.Connect(address()), E_FAIL);
  EXPECT_EQ(control.sink->ErrorCodes(), std::vector<short>{1031});
}

}  // namespace
}  // namespace vistrel::test

namespace vistrel::test {
namespace {

// The recorder hooks of the fetch thread, end to end: a recording requested
// through the control fills an AVI file with the stream's frames.
TEST(ControlRecording, StartAndStopMakeAFile) {
  const emulator::Options options = LiveServerOptions(5);
  emulator::Server server(options);
  server.Start();
  TestControl control;
  ASSERT_EQ(control.Connect(options.bind), S_OK);
  ASSERT_EQ(control->StartSaveFile(TempBstr("live.avi"), VARIANT_TRUE, VARIANT_TRUE), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(control->StopSaveFile(), S_OK);
  // Disconnect waits for the close the fetch thread runs.
  EXPECT_EQ(control->Disconnect(), S_OK);
  FILE* file = std::fopen("live.avi", "rb");
  ASSERT_NE(file, nullptr);
  char riff[12] = {};
  ASSERT_EQ(std::fread(riff, 1, 12, file), 12u);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  EXPECT_EQ(std::string(riff, 4), "RIFF");
  EXPECT_EQ(std::string(riff + 8, 4), "AVI ");
  EXPECT_GT(size, 4000);
  EXPECT_TRUE(control.sink->ErrorCodes().empty())
      << ::testing::PrintToString(control.sink->ErrorCodes());
}

}  // namespace
}  // namespace vistrel::test
