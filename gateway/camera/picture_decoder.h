#pragma once
// One camera's MPEG-4 Part 2 frames decoded to planar YUV 4:2:0 by
// libavcodec, on one thread. A key frame carries the stream's
// configuration headers (camera_types.h), so frames go in as they came.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/camera_types.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kit::gateway {

class PictureDecoder {
 public:
  PictureDecoder() = default;
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  // A new stream; false when libavcodec cannot decode it.
  bool Open(const CameraStream& stream);
  void Close();
  bool is_open() const { return context_ != nullptr; }

  // The picture of one frame, the caller's to free (av_frame_free); null
  // for a frame that gives none (broken, or before the first key frame).
  AVFrame* Decode(const std::uint8_t* data, std::size_t size);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> input_;  // the frame with the padding libavcodec reads past its end
};

}  // namespace kit::gateway
