#pragma once
// One decoded picture of a camera, shared by every part that shows,
// snapshots or encodes it: planar YUV 4:2:0 (MPEG range) as libavcodec
// decoded it, never changed once made. Parts hold it by PictureRef.
#include <cstdint>
#include <memory>

struct AVFrame;

namespace kit::gateway {

class Picture {
 public:
  // Takes `frame`, a decoded yuv420p picture.
  Picture(AVFrame* frame, std::uint64_t number, bool key, std::int64_t receive_us);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  const AVFrame& frame() const { return *frame_; }
  int width() const;
  int height() const;
  // Plane 0 is Y, 1 and 2 are U and V at half the width and height.
  const std::uint8_t* plane(int index) const;
  int stride(int index) const;
  // 1, 2, ... in decoding order; a camera's numbers never repeat, across
  // reconnections too.
  std::uint64_t number() const { return number_; }
  bool key() const { return key_; }                        // decoded from a key frame
  std::int64_t receive_us() const { return receive_us_; }  // its frame's arrival, monotonic

 private:
  AVFrame* frame_;
  std::uint64_t number_;
  bool key_;
  std::int64_t receive_us_;
};

using PictureRef = std::shared_ptr<const Picture>;

}  // namespace kit::gateway
