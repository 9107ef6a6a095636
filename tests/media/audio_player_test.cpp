// The audio player and the wave output under it, on SDL's disk driver: it
// plays at real-time pace and its file holds exactly the PCM that reached the
// device (every open starts the file afresh).
#include "control/audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "waveout/wave_out.h"

namespace {

using namespace kit::platform;
using media_test::pcm_block;
using vistrel::AudioPlayer;

// A relative name: SetUp gives it to SDL and device_output() reads it back, so both sides depend
// on the working directory. WaveOutQueryChecksTheFormatOnly also needs that directory to hold no
// such file beforehand.
constexpr const char* kDeviceFile = "audio.raw";
constexpr int kFullBlock = static_cast<int>(AudioPlayer::kBufferBytes);  // 1.024 s at 8000 Hz

// Reads the file as it is at the time of the call; one that can't be opened gives an empty vector.
// The tests call it after Close or the player's deletion, when no more sound is being written.
std::vector<std::uint8_t> device_output() {
  std::ifstream in(kDeviceFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True only if the needle stands in the haystack as one unbroken run, so a gap or a swap inside it
// counts as missing. What lies before or after it doesn't matter.
bool contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class AudioTest : public testing::Test {
 protected:
  // Must run before a device is opened, since SDL takes the driver and file name from the
  // environment. The final 1 replaces values already set on the host.
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", kDeviceFile, 1);
  }
  // The PCM lives in a local vector that is gone when this returns, while the sound plays on. The
  // tests therefore rely on Play not needing the caller's bytes afterwards.
  bool play(AudioPlayer& player, int index, int bytes, int rate = 8000) {
    const auto pcm = pcm_block(index, bytes);
    return player.Play(AudioPlayer::kPcmBlock, pcm.data(), bytes, rate);
  }
  // Polls up to 300 times, 10 ms apart, so it gives up with false after about 3 s. The buffers
  // must all be found free in the same pass; keep the queued sound well under that time.
  static bool wait_all_free(const AudioPlayer& player) {
    for (int i = 0; i < 300; ++i) {
      bool all = true;
      for (int b = 0; b < AudioPlayer::kBufferCount; ++b) all = all && player.buffer_free(b);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(AudioTest, EightBlocksQueueAndTheNinthIsDropped) {
  AudioPlayer player;
  ASSERT_TRUE(player.Open(1, 8000, 16));
  // The eight blocks hold about 8.2 s of sound at real-time pace, so the first is still playing
  // when the ninth arrives and no buffer has come free.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(play(player, i, kFullBlock)) << i;
  EXPECT_FALSE(play(player, 8, kFullBlock));
  // The index has wrapped from 7 to 0 after eight blocks, and the dropped ninth didn't move it.
  EXPECT_EQ(player.next_buffer(), 0);
  EXPECT_TRUE(player.Close());
  EXPECT_FALSE(player.Close());
  EXPECT_FALSE(play(player, 9, 320));  // nothing open
}

TEST_F(AudioTest, OnlyPcmBlocksAreTaken) {
  AudioPlayer player;
  ASSERT_TRUE(player.Open(1, 8000, 16));
  const auto pcm = pcm_block(0, 320);
  // A refused block must use up nothing: the index stays at 0 and buffer 0 stays free for the next
  // valid one.
  EXPECT_FALSE(player.Play(7, pcm.data(), 320, 8000));
  EXPECT_EQ(player.next_buffer(), 0);
  EXPECT_TRUE(player.buffer_free(0));
  // One byte more than a buffer holds. The vector has only 320 bytes, so the length has to be
  // refused before any of the data is read.
  EXPECT_FALSE(player.Play(AudioPlayer::kPcmBlock, pcm.data(), kFullBlock + 1, 8000));
  EXPECT_EQ(player.next_buffer(), 0);
  EXPECT_TRUE(player.Play(AudioPlayer::kPcmBlock, pcm.data(), 320, 8000));
  EXPECT_EQ(player.next_buffer(), 1);
}

TEST_F(AudioTest, BlocksReachTheDeviceInOrderAndComeBackFree) {
  AudioPlayer player;
  ASSERT_TRUE(player.Open(1, 8000, 16));
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 3; ++i) {
    const auto pcm = pcm_block(i, 800);
    // The blocks are joined into one sequence, so the search at the end checks their order and
    // that nothing falls between them.
    expected.insert(expected.end(), pcm.begin(), pcm.end());
    ASSERT_TRUE(play(player, i, 800));
  }
  // Three blocks of 800 bytes last 50 ms each, 150 ms in total. The wait has to come before Close,
  // which may cut off sound still queued.
  EXPECT_TRUE(wait_all_free(player));
  // Completions free the buffers: eight more go in at once.
  for (int i = 3; i < 11; ++i) EXPECT_TRUE(play(player, i, 160)) << i;
  ASSERT_TRUE(player.Close());
  EXPECT_TRUE(contains(device_output(), expected));
}

TEST_F(AudioTest, NewSampleRateReopensTheDevice) {
  AudioPlayer player;
  ASSERT_TRUE(player.Open(1, 8000, 16));
  ASSERT_TRUE(play(player, 0, kFullBlock));
  ASSERT_TRUE(play(player, 1, kFullBlock));
  // 1600 bytes at 16000 Hz are 50 ms of sound. The two blocks before it would need about 2 s, so
  // they are still queued when the rate changes.
  ASSERT_TRUE(play(player, 2, 1600, 16000));
  EXPECT_EQ(player.next_buffer(), 1);  // counted afresh from the reopening
  EXPECT_TRUE(wait_all_free(player));
  ASSERT_TRUE(player.Close());
  // The reopening started the device file again: the queued 8000 Hz sound
  // was discarded, the new block played.
  const auto out = device_output();
  EXPECT_TRUE(contains(out, pcm_block(2, 1600)));
  EXPECT_FALSE(contains(out, pcm_block(1, kFullBlock)));
  // Even the first 8000 Hz block alone would fill this many bytes; the new block takes only 1600.
  EXPECT_LT(out.size(), static_cast<std::size_t>(kFullBlock));
}

TEST_F(AudioTest, DeletingThePlayerStopsQueuedSound) {
  // Held by pointer so that the test decides when the destructor runs and can read the file after
  // it.
  auto player = std::make_unique<AudioPlayer>();
  ASSERT_TRUE(player->Open(1, 8000, 16));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(play(*player, i, kFullBlock));  // eight seconds
  // About 800 bytes of playing time, against 131072 queued. A destructor that played out the queue
  // would far exceed the bound below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.reset();
  // Only what played before the delete reached the device.
  EXPECT_LT(device_output().size(), static_cast<std::size_t>(kFullBlock));
}

TEST_F(AudioTest, UnplayableFormatDoesNotOpen) {
  AudioPlayer player;
  EXPECT_FALSE(player.Open(1, 8000, 12));
  EXPECT_FALSE(player.is_open());
  EXPECT_FALSE(player.Open(0, 8000, 16));
  // The refused calls must leave the player closed but usable, so a valid format still opens it.
  ASSERT_TRUE(player.Open(1, 8000, 16));
  EXPECT_FALSE(player.Open(1, 8000, 16));  // already open
}

// A device that refuses the first write: the buffer was never queued, so it
// goes back to the free set and is the next one used.
MMRESULT refuse_first_write(HWAVEOUT device, WAVEHDR* header, std::uint32_t size) {
  // Counts for the whole process, not per player: only the very first call is refused. A second
  // test in the same process would get no refusal from it.
  static int writes = 0;
  if (writes++ == 0) return MMSYSERR_NOMEM;
  return waveOutWrite(device, header, size);
}

TEST_F(AudioTest, RefusedBlockLeavesItsBufferFree) {
  // A copy of the system's table with just the write replaced, so the other calls reach the real
  // wave output. It has to be changed before the player is built from it.
  vistrel::WaveOutApi api = vistrel::system_wave_out();
  api.write = refuse_first_write;
  AudioPlayer player(api);
  ASSERT_TRUE(player.Open(1, 8000, 16));
  EXPECT_FALSE(play(player, 0, 320));
  EXPECT_TRUE(player.buffer_free(0));
  EXPECT_EQ(player.next_buffer(), 0);
  // The second write goes through, and the index moving from 0 to 1 shows that it used the buffer
  // of the refused block.
  EXPECT_TRUE(play(player, 1, 320));
  EXPECT_EQ(player.next_buffer(), 1);
}

// --- the wave output itself

struct Completions {
  // Header addresses in the order they were reported. The callback fills this struct without a
  // lock, so the test reads the list only after waveOutReset and the counts only after
  // waveOutClose.
  std::vector<std::uintptr_t> done;
  int opens = 0, closes = 0;
};

// The instance value is the one given to waveOutOpen, here the address of a Completions, which
// must outlive the device. For WOM_DONE the first parameter is the address of the finished
// WAVEHDR.
void record_completion(HWAVEOUT, std::uint32_t message, std::uintptr_t instance,
                       std::uintptr_t param1, std::uintptr_t) {
  auto* c = reinterpret_cast<Completions*>(instance);
  if (message == WOM_DONE) c->done.push_back(param1);
  if (message == WOM_OPEN) ++c->opens;
  if (message == WOM_CLOSE) ++c->closes;
}

TEST_F(AudioTest, WaveOutResetReturnsEveryQueuedBuffer) {
  const WAVEFORMATEX format = pcm_wave_format(1, 8000, 16);
  Completions seen;
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, record_completion,
                        reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // About 3 s of sound, so the first header is still in the queue when the STILLPLAYING checks
  // run.
  std::vector<char> data(3 * kFullBlock);
  // Zeroed flags mean not prepared, which is why the first write of each header is refused below.
  WAVEHDR headers[3]{};
  for (int i = 0; i < 3; ++i) {
    headers[i].lpData = data.data() + i * kFullBlock;
    headers[i].dwBufferLength = kFullBlock;
    EXPECT_EQ(waveOutWrite(device, &headers[i], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // The refused close must leave the device open: the reset that follows uses the same handle.
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);

  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  std::vector<std::uintptr_t> expected;
  for (auto& h : headers) {
    expected.push_back(reinterpret_cast<std::uintptr_t>(&h));
    // Only these two bits are compared, because the header is still prepared at this point and may
    // carry that flag too.
    EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Buffers cut short by the reset are reported like played ones, once each and in the order they
  // were queued.
  EXPECT_EQ(seen.done, expected);
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(seen.opens, 1);
  EXPECT_EQ(seen.closes, 1);
}

TEST_F(AudioTest, WaveOutQueryChecksTheFormatOnly) {
  struct Case {
    WAVEFORMATEX format;
    MMRESULT expected;
  } cases[] = {
      {pcm_wave_format(1, 8000, 16), MMSYSERR_NOERROR},
      {pcm_wave_format(2, 44100, 8), MMSYSERR_NOERROR},
      {pcm_wave_format(1, 8000, 24), WAVERR_BADFORMAT},
      {pcm_wave_format(0, 8000, 16), WAVERR_BADFORMAT},
      {{2, 1, 8000, 4000, 1, 4, 0}, WAVERR_BADFORMAT},  // not PCM
  };
  for (const Case& c : cases) {
    // A query needs neither a handle to fill nor a callback, so null is passed for both and only
    // the result code is checked.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format, nullptr, 0, WAVE_FORMAT_QUERY),
              c.expected)
        << c.format.nChannels << "/" << c.format.nSamplesPerSec << "/" << c.format.wBitsPerSample;
  }
  EXPECT_FALSE(std::filesystem::exists(kDeviceFile));  // nothing was opened
}

}  // namespace

// Without a sound device (here: ALSA with a configuration that names none),
// the host's stderr gets one line of ours however often the control tries,
// and none of ALSA's.
TEST(AudioWithoutDevice, OneLineThenSilence) {
  // An empty configuration, written before the child process starts and reads it.
  std::ofstream("no-devices.conf").flush();
  // The body runs in a child process, so its environment changes and exit don't touch the other
  // tests. The anchored pattern must match the whole of stderr, so a second line, from us or from
  // ALSA, fails it.
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("ALSA_CONFIG_PATH", "no-devices.conf", 1);
        for (int i = 0; i < 5; ++i) {
          // A new player on each pass, so the message has to be held back across players and not
          // just within one.
          AudioPlayer player;
          if (player.Open(1, 8000, 16)) std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^no sound device, audio muted\n$");
}
