/*
 * Turns a decoded frame into either a bottom-up 24-bit bitmap or packed planar 4:2:0, at the size
 * given to set_size(), which must come before a write. Each layout keeps its own libswscale
 * context, made on first need and carried from frame to frame until release(). Planar frames
 * already at the right size bypass scaling and are copied.
 */
#include "picture_output.h"

#include <cstring>

#include "dib/dib_stride.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace nuvadec::video {

namespace {

// Four entries because libswscale and av_image_copy take arrays of four planes; unused ones stay
// null.
struct Planes {
  std::uint8_t* data[4] = {};
  int strides[4] = {};
};

// Chroma sizes round up, in step with i420_bytes(): a 5 x 3 picture has 15 luma bytes and 3 x 2 =
// 6 per chroma plane, at offsets 15 and 21, 27 in all.
Planes i420_planes(std::uint8_t* out, int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const int chroma_width = (width + 1) / 2;
  const std::size_t chroma =
      static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>((height + 1) / 2);
  Planes p;
  p.data[0] = out;
  p.data[1] = out + luma;
  p.data[2] = out + luma + chroma;
  p.strides[0] = width;
  p.strides[1] = p.strides[2] = chroma_width;
  return p;
}

}  // namespace

std::size_t dib_bytes(int width, int height) {
  return kit::platform::DibStride(static_cast<std::size_t>(width)) *
         static_cast<std::size_t>(height);
}

std::size_t i420_bytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) +
         2 * static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
}

PictureOutput::~PictureOutput() { release(); }

// Existing scalers may stay: the next write passes the new size to sws_getCachedContext, which
// replaces a context that no longer matches.
void PictureOutput::set_size(int width, int height) {
  width_ = width;
  height_ = height;
}

void PictureOutput::release() {
  sws_freeContext(dib_scaler_);
  sws_freeContext(planar_scaler_);
  // sws_freeContext does not clear the pointers; without this the destructor would free them again
  // after an earlier release.
  dib_scaler_ = planar_scaler_ = nullptr;
}

bool PictureOutput::write_dib24(const AVFrame& frame, std::uint8_t* out) {
  // The cached context is reused as long as the frames keep size and format.
  dib_scaler_ = sws_getCachedContext(dib_scaler_, frame.width, frame.height,
                                     static_cast<AVPixelFormat>(frame.format), width_, height_,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!dib_scaler_) return false;
  const std::size_t row = kit::platform::DibStride(static_cast<std::size_t>(width_));
  // Bottom-up: the picture's top row is the buffer's last.
  std::uint8_t* planes[4] = {out + row * static_cast<std::size_t>(height_ - 1), nullptr, nullptr,
                             nullptr};
  // The negative stride walks upwards: at 4 x 2 pixels a row is 12 bytes, so the top row goes to
  // offset 12 and the next to 0.
  int strides[4] = {-static_cast<int>(row), 0, 0, 0};
  if (sws_scale(dib_scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) !=
      height_)
    return false;
  const std::size_t used = static_cast<std::size_t>(width_) * 3;
  // The scaler's output covers only the pixels, so padding is zeroed here: width 5 uses 15 bytes
  // of a 16-byte row, leaving one.
  if (row != used) {
    for (int y = 0; y < height_; ++y)
      std::memset(out + row * static_cast<std::size_t>(y) + used, 0, row - used);
  }
  return true;
}

bool PictureOutput::write_i420(const AVFrame& frame, std::uint8_t* out) {
  Planes target = i420_planes(out, width_, height_);
  // The stream's own case: the decoder's planes as they are, row by row.
  if (frame.format == AV_PIX_FMT_YUV420P && frame.width == width_ && frame.height == height_) {
    // Both strides are needed, as the codec's rows may be wider than the picture while the
    // target's are packed.
    av_image_copy(target.data, target.strides, const_cast<const std::uint8_t**>(frame.data),
                  frame.linesize, AV_PIX_FMT_YUV420P, width_, height_);
    return true;
  }
  planar_scaler_ = sws_getCachedContext(planar_scaler_, frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), width_, height_,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!planar_scaler_) return false;
  return sws_scale(planar_scaler_, frame.data, frame.linesize, 0, frame.height, target.data,
                   target.strides) == height_;
}

}  // namespace nuvadec::video
