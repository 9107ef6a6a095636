// MPEG-4 Part 2 test streams made with libavcodec's encoder, shaped as the
// video server delivers them: each key frame carries the stream's video
// object layer header in front, delta frames come as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuvadec::test {

struct TestStream {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> header;               // the video object layer header
  std::vector<std::vector<std::uint8_t>> frames;  // as delivered
  std::vector<bool> key;
  std::vector<std::vector<std::uint8_t>> source;  // each frame's source picture, RGB24 top-down
};

// `frames` frames of a moving, smooth test picture, a key frame every
// `gop` frames, coded at fixed quantiser `quantizer` (2 = finest).
TestStream make_test_stream(int width, int height, int frames, int gop, int quantizer = 3);

// The source picture of frame `index` (RGB24, top-down).
std::vector<std::uint8_t> test_picture(int width, int height, int index);

// The stream as an elementary .m4v file (for the ffmpeg command).
void write_elementary_stream(const TestStream& stream, const std::string& path);

// PSNR in dB of a bottom-up BGR picture with 4-byte padded rows against a
// top-down RGB24 source of the same size.
double dib_psnr(const std::uint8_t* dib, const std::vector<std::uint8_t>& rgb, int width,
                int height);

// The same for a planar 4:2:0 picture (I420, BT.601 limited range), turned
// into RGB pixel by pixel.
double i420_psnr(const std::uint8_t* i420, const std::vector<std::uint8_t>& rgb, int width,
                 int height);

}  // namespace nuvadec::test
