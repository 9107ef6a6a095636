// The control's sound on the wave output (SDL's disk driver): what the
// server sends is decoded, played in real time, and is the same PCM that a
// recording of it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "control/audio_output.h"
#include "control_test_support.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "media_fixture.h"

namespace vistrel::test {
namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ControlSound, PlaysWhatItRecords) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "device.raw", 1);
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  emulator::Server server(options);
  server.Start();
  ControlOptions control_options;
  control_options.make_audio_player = MakeAudioPlayerOutput;
  TestControl control(control_options);
  ASSERT_EQ(control.Connect(options.bind), S_OK);
  ASSERT_EQ(control->StartSaveFile(TempBstr("sound.avi"), VARIANT_FALSE, VARIANT_TRUE), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  ASSERT_EQ(control->Disconnect(), S_OK);  // deletes the player: the device file is complete
  EXPECT_TRUE(control.sink->ErrorCodes().empty())
      << ::testing::PrintToString(control.sink->ErrorCodes());

  const auto played = read_bytes("device.raw");
  // Real time: about 16000 bytes a second reached the device.
  EXPECT_GT(played.size(), 8000u);
  EXPECT_LT(played.size(), 3u * 16000u);
  EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](std::uint8_t b) { return b != 0; }));

  std::string out;
  ASSERT_EQ(
      media_test::run_command(
          "ffmpeg -v error -y -i sound.avi -map 0:a -c:a copy -f s16le recorded.raw", &out, true),
      0)
      << out;
  const auto recorded = read_bytes("recorded.raw");
  ASSERT_GE(recorded.size(), 4096u);
  // The first recorded block, exactly, among what was played.
  const std::vector<std::uint8_t> block(recorded.begin(), recorded.begin() + 4096);
  EXPECT_NE(std::search(played.begin(), played.end(), block.begin(), block.end()), played.end());
}

}  // namespace
}  // namespace vistrel::test
