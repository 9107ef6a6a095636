// One camera's frames are published once: every part hears the same shared
// block of each frame, and a key frame's block starts with the stream's
// configuration headers, so that no part trims or adds them; its sound is
// decoded once, into one PCM block every part shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/camera_hub.h"
#include "emulator/emulator.h"
#include "g711_law.h"
#include "loopback.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

// What one part kept of the frames it heard.
class KeepingListener : public CameraListener {
 public:
  void OnStreamStarted(const std::string&, const CameraStream& stream) override {
    std::lock_guard lock(mutex_);
    config_ = stream.config;
  }
  void OnVideoFrame(const std::string&, const VideoFrame& frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({frame.block, frame.key, frame.data});
  }
  void OnAudioPayload(const std::string&, const AudioPayload& payload) override {
    std::lock_guard lock(mutex_);
    sound_.push_back({payload.Pcm(), payload.G711(), payload.size});
  }
  struct Sound {
    std::shared_ptr<const SoundBlock> pcm;
    std::shared_ptr<const SoundBlock> g711;
    std::size_t g726_bytes;
  };
  std::vector<Sound> sound() const {
    std::lock_guard lock(mutex_);
    return sound_;
  }
  struct Kept {
    std::shared_ptr<const FrameBlock> block;
    bool key;
    const std::uint8_t* data;
  };
  std::vector<Kept> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::uint8_t> config() const {
    std::lock_guard lock(mutex_);
    return config_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Kept> frames_;
  std::vector<Sound> sound_;
  std::vector<std::uint8_t> config_;
};

TEST(CameraFanOut, EveryPartSharesOneBlockPerFrameAndKeyFramesCarryTheirHeaders) {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.resolution = 6;
  options.frame_rate = 25;
  options.key_interval = 5;
  options.audio_bit_rate = 2;  // 32 kbit/s: 4 bits a sample
  options.audio_payload_ms = 128;
  emulator::Server server(options);
  server.Start();

  CameraHub hub;
  KeepingListener rtsp, recording;
  hub.AddListener(&rtsp);
  hub.AddListener(&recording);
  CameraConfig camera;
  camera.name = "door";
  camera.address = options.bind;
  camera.password = "admin";
  camera.events = EventChannelMode::Off;
  hub.Apply({camera});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((recording.frames().size() < 20 || recording.sound().size() < 3) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  hub.StopAll();
  hub.RemoveListener(&rtsp);
  hub.RemoveListener(&recording);

  const auto a = rtsp.frames();
  const auto b = recording.frames();
  ASSERT_GE(a.size(), 20u);
  ASSERT_EQ(a.size(), b.size());
  const std::vector<std::uint8_t> config = rtsp.config();
  ASSERT_GE(config.size(), 4u);
  int keys = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(a[i].block) << i;
    EXPECT_EQ(a[i].block, b[i].block) << "one block, not a copy per part: frame " << i;
    EXPECT_EQ(a[i].data, a[i].block->data()) << "the frame's bytes are the block's";
    if (!a[i].key) continue;
    ++keys;
    ASSERT_GE(a[i].block->size(), config.size());
    EXPECT_TRUE(std::equal(config.begin(), config.end(), a[i].block->begin()))
        << "key frame " << i << " carries the configuration";
  }
  EXPECT_GE(keys, 3);
  // Each part keeps its reference as long as it likes: the blocks outlive
  // the cameras.
  EXPECT_GE(a.front().block.use_count(), 2);

  const auto heard = rtsp.sound();
  const auto kept = recording.sound();
  ASSERT_GE(heard.size(), 3u);
  ASSERT_EQ(heard.size(), kept.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    ASSERT_TRUE(heard[i].pcm) << "payload " << i << " decodes";
    EXPECT_EQ(heard[i].pcm, kept[i].pcm) << "decoded once for every part: payload " << i;
    EXPECT_EQ(heard[i].pcm->size(), heard[i].g726_bytes * 2 * 2) << "two samples a byte";
    // G.711 for RTSP, once too, and the very levels the PCM has.
    ASSERT_TRUE(heard[i].g711);
    EXPECT_EQ(heard[i].g711, kept[i].g711);
    ASSERT_EQ(heard[i].g711->size() * 2, heard[i].pcm->size());
    const auto* samples = reinterpret_cast<const std::int16_t*>(heard[i].pcm->data());
    for (size_t k = 0; k < heard[i].g711->size(); ++k)
      ASSERT_EQ(nuvadec::g726::alaw_to_uniform13((*heard[i].g711)[k]) * 8, samples[k])
          << "payload " << i << " sample " << k;
  }
}

}  // namespace
}  // namespace kit::gateway::test
