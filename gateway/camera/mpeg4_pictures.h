#pragma once
// One camera's MPEG-4 Part 2 frames decoded to planar YUV 4:2:0 pictures
// (libavcodec, one thread), for the encoder. The one place where the H.264
// path gets its pictures: a shared decoded picture of the camera layer
// would replace this class.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/camera_types.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kit::gateway {

class Mpeg4Pictures {
 public:
  Mpeg4Pictures() = default;
  ~Mpeg4Pictures();
  Mpeg4Pictures(const Mpeg4Pictures&) = delete;
  Mpeg4Pictures& operator=(const Mpeg4Pictures&) = delete;

  // A new stream; false when libavcodec cannot decode it.
  bool Open(const CameraStream& stream);
  void Close();
  bool is_open() const { return context_ != nullptr; }

  // The picture of one frame, valid until the next call; nullptr for a
  // frame that gives none (broken, or before the first key frame).
  const AVFrame* Decode(const std::uint8_t* data, std::size_t size, bool key);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::uint8_t> config_;  // the stream's headers, put before key frames lacking them
  std::vector<std::uint8_t> input_;
};

}  // namespace kit::gateway
