// One MPEG-4 Part 2 video stream decoded to 24-bit bottom-up pictures or
// planar 4:2:0 ones, on libavcodec. Contexts, frames and the converters are
// made once per stream (open) and reused for every frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_output.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace nuvadec::video {

enum class DecodeResult { picture, no_picture, broken_frame, not_open };

// What the caller's picture buffer receives.
enum class PictureLayout { dib24, i420 };

class Mpeg4Decoder {
 public:
  Mpeg4Decoder() = default;
  Mpeg4Decoder(const Mpeg4Decoder&) = delete;
  Mpeg4Decoder& operator=(const Mpeg4Decoder&) = delete;
  ~Mpeg4Decoder();

  // Starts a new stream with pictures of width x height (closing any
  // stream before); false if libavcodec could not be set up.
  bool open(int width, int height);
  void close();
  bool is_open() const { return context_ != nullptr; }

  // Decodes one frame (key frames with their stream header in front) and
  // writes its picture into `picture` in `layout`: dib_bytes(width, height)
  // or i420_bytes(width, height) bytes.
  DecodeResult decode(const std::uint8_t* frame, std::size_t length, std::uint8_t* picture,
                      PictureLayout layout = PictureLayout::dib24);

 private:
  bool stage_input(const std::uint8_t* frame, std::size_t length);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVBufferRef* input_ =
      nullptr;  // padded copy of the frame, reused while the codec holds no reference
  PictureOutput output_;
};

}  // namespace nuvadec::video
