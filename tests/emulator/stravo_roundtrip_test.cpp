// A Stravo client against the emulator: login, stream description, and
// frames that Nuvadec decodes, at every resolution; the sound decodes to the
// beeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "loopback.h"
#include "nuvadec.h"
#include "stravo.h"

namespace emulator {
namespace {

using namespace std::chrono_literals;

struct Resolution {
  int code, width, height;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const Resolution& r, std::ostream* os) { *os << "resolution code " << r.code; }

class StravoRoundTrip : public testing::TestWithParam<Resolution> {};

// The kit's decoder on the frames as Stravo delivers them (key frames carry
// the headers in front).
class VideoCheck {
 public:
  // Both buffers have the full size the decoder may need because they change places on each frame.
  // Only the part the picture fills is compared: three bytes per pixel, so 352 x 288 gives 304128
  // bytes.
  VideoCheck(int width, int height)
      : picture_(NVD_PICTURE_BUFFER_SIZE), previous_(NVD_PICTURE_BUFFER_SIZE) {
    handle_ = NVD_CreateObject(0, 0);
    EXPECT_EQ(NVD_Decoder_InitDecoder(handle_, width, height, NVD_MODE_DIB24), 1);
    bytes_ = static_cast<size_t>(width) * height * 3;
  }
  ~VideoCheck() { NVD_DestroyObject(0, handle_); }
  // True when the frame gives a picture; `moved` tells whether it differs
  // from the one before (the pattern moves every frame).
  bool Decode(const unsigned char* data, int size, bool& moved) {
    // The last picture becomes the previous one without a copy, and the decoder writes over the
    // older buffer. Both start zeroed, so the first picture is compared with zeros. If no picture
    // comes out, `moved` says nothing useful.
    previous_.swap(picture_);
    int result = NVD_Decoder_DecodeVideoFrame(handle_, data, size, picture_.data(), NVD_MODE_DIB24);
    moved = std::memcmp(picture_.data(), previous_.data(), bytes_) != 0;
    // Only the low byte holds the result kind compared here; the higher bits are masked off.
    return (result & 0xFF) == NVD_RESULT_PICTURE;
  }

 private:
  NVD_Handle handle_;
  size_t bytes_;
  std::vector<uint8_t> picture_, previous_;
};

TEST_P(StravoRoundTrip, StreamParsesAndDecodes) {
  const Resolution r = GetParam();
  Options o;
  o.bind = kit::test::unique_loopback_address();
  o.resolution = r.code;
  o.speed = 4;
  o.audio_law = 1;
  o.audio_bit_rate = 2;
  o.mac = "00-1A-2B-3C-4D-5E";
  Server server(o);
  server.Start();

  OXC_Handle h = OXC_CreateObject(0);
  ASSERT_NE(h, 0u);
  OXC_ErrorCode error = OXC_ErrNone;
  ASSERT_TRUE(OXC_Connect(h, o.bind.c_str(), "admin", "admin", &error)) << error;
  int width = 0, height = 0, law = -1, rate = -1;
  ASSERT_TRUE(OXC_GetAVInfo(h, &width, &height, &law, &rate));
  EXPECT_EQ(width, r.width);
  EXPECT_EQ(height, r.height);
  EXPECT_EQ(law, 1);
  EXPECT_EQ(rate, 2);
  unsigned char mac[6] = {};
  OXC_GetMACInfo(h, mac);
  EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6),
            (std::vector<unsigned char>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  // The client gets the address by asking on the console channel, so the server must have received
  // the command there.
  EXPECT_TRUE(server.WaitForLine(Channel::console, "net show mac", 1s));

  VideoCheck video(width, height);
  std::vector<unsigned char> buffer(65536 + 1024);
  int pictures = 0, payloads = 0, loudest = 0;
  bool first_video = true;
  // Bounds the loop if frames stop coming; the counts checked after it then report what was short.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Five payloads span more than a second, so one of them holds a beep.
  while ((pictures < 20 || payloads < 5) && std::chrono::steady_clock::now() < deadline) {
    int type = -1, w = 0, hgt = 0, sample_rate = 0, size = 0;
    bool key = false;
    if (!OXC_GetAudioVideoData(h, &type, &key, &w, &hgt, &sample_rate, &size, buffer.data(),
                               static_cast<int>(buffer.size()))) {
      // No frame was handed over, so wait briefly and ask again instead of spinning.
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (type == OXC_FrameVideo) {
      if (first_video) {
        EXPECT_TRUE(key) << "the first frame is a key frame";
      }
      first_video = false;
      bool moved = false;
      ASSERT_TRUE(video.Decode(buffer.data(), size, moved)) << "picture " << pictures;
      EXPECT_TRUE(moved) << "picture " << pictures;
      ++pictures;
    } else {
      EXPECT_EQ(sample_rate, 8000);
      std::vector<int16_t> pcm(4096);
      int32_t pcm_bytes = 0;
      // Sizes are in bytes here, not samples: room for 4096 samples is passed as 8192, and the
      // count that comes back is halved below.
      EXPECT_EQ(
          NVD_Decode_G711(buffer.data(), size, pcm.data(), static_cast<int32_t>(pcm.size() * 2),
                          &pcm_bytes, NVD_AUDIO_MULAW, NVD_BITRATE_32K),
          1);
      // At 8000 samples a second, 2048 samples last 256 ms. With 4 bits per sample at 32 kbit/s
      // that is a payload of 1024 bytes, and five payloads last 1280 ms.
      size_t samples = static_cast<size_t>(pcm_bytes) / 2;
      EXPECT_EQ(samples, 2048u) << "256 ms at 32 kbit/s";
      // Keeps the highest peak over all payloads, as the beep may fall in just one of them.
      for (size_t i = 0; i < samples; ++i)
        loudest = std::max(loudest, std::abs(static_cast<int>(pcm[i])));
      ++payloads;
    }
  }
  EXPECT_GE(pictures, 20);
  EXPECT_GE(payloads, 5);
  EXPECT_GT(loudest, 8000) << "the once-a-second beep is in the sound";
  OXC_Disconnect(h);
  OXC_DestroyObject(h);
}

// A camera for load: the first frames are encoded once and then sent again
// in a loop, byte for byte, with their key frames where they were.
TEST(StravoRoundTripLoop, LoopedFramesRepeatByteForByte) {
  Options o;
  o.bind = kit::test::unique_loopback_address();
  o.resolution = 6;  // QCIF
  o.frame_rate = 30;
  o.key_interval = 5;
  o.loop_frames = 10;
  o.speed = 4;
  o.audio = false;
  Server server(o);
  server.Start();
  OXC_Handle h = OXC_CreateObject(0);
  OXC_ErrorCode error = OXC_ErrNone;
  ASSERT_TRUE(OXC_Connect(h, o.bind.c_str(), "admin", "admin", &error)) << error;
  std::vector<std::pair<std::vector<unsigned char>, bool>> frames;
  std::vector<unsigned char> buffer(65536 + 1024);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (frames.size() < 30 && std::chrono::steady_clock::now() < deadline) {
    if (!OXC_WaitForData(h, 500)) continue;
    int type = -1, w = 0, hgt = 0, sample_rate = 0, size = 0;
    bool key = false;
    if (!OXC_GetAudioVideoData(h, &type, &key, &w, &hgt, &sample_rate, &size, buffer.data(),
                               static_cast<int>(buffer.size())) ||
        type != OXC_FrameVideo)
      continue;
    frames.emplace_back(std::vector<unsigned char>(buffer.begin(), buffer.begin() + size), key);
  }
  OXC_Disconnect(h);
  OXC_DestroyObject(h);
  ASSERT_EQ(frames.size(), 30u);
  for (size_t i = 0; i + 10 < frames.size(); ++i) {
    EXPECT_EQ(frames[i], frames[i + 10]) << "frame " << i;
    EXPECT_EQ(frames[i].second, i % 5 == 0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryResolution, StravoRoundTrip,
                         testing::Values(Resolution{0, 352, 288}, Resolution{1, 720, 288},
                                         Resolution{2, 720, 576}, Resolution{3, 352, 240},
                                         Resolution{4, 720, 288}, Resolution{5, 720, 480},
                                         Resolution{6, 176, 144}, Resolution{7, 640, 480},
                                         Resolution{8, 320, 240}),
                         [](const testing::TestParamInfo<Resolution>& info) {
                           // Test names must be unique. Codes are, while sizes are not: codes 1
                           // and 4 are both 720 x 288.
                           return "code" + std::to_string(info.param.code);
                         });

}  // namespace
}  // namespace emulator
