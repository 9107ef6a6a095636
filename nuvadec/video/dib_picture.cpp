/*
 * Converts a decoded frame into the caller's bitmap with libswscale, doing the colour conversion,
 * scaling and vertical flip in one pass. set_size() must come before write(), because the size
 * stored there drives the scaler, the row length and the flip. The scaler is cached between calls
 * and freed by release() or the destructor.
 */
#include "dib_picture.h"

#include <cstring>

#include "dib/dib_stride.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace nuvadec::video {

std::size_t dib_bytes(int width, int height) {
  return kit::platform::DibStride(static_cast<std::size_t>(width)) *
         static_cast<std::size_t>(height);
}

DibPicture::~DibPicture() { release(); }

void DibPicture::set_size(int width, int height) {
  width_ = width;
  height_ = height;
}

void DibPicture::release() {
  sws_freeContext(scaler_);
  scaler_ = nullptr;
}

bool DibPicture::write(const AVFrame& frame, std::uint8_t* out) {
  // The cached context is reused as long as the frames keep size and format.
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height,
                                 static_cast<AVPixelFormat>(frame.format), width_, height_,
                                 AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  const std::size_t row = kit::platform::DibStride(static_cast<std::size_t>(width_));
  // Bottom-up: the picture's top row is the buffer's last.
  std::uint8_t* planes[4] = {out + row * static_cast<std::size_t>(height_ - 1), nullptr, nullptr,
                             nullptr};
  // The negative stride makes swscale step backwards through memory from the last row.
  int strides[4] = {-static_cast<int>(row), 0, 0, 0};
  if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) != height_)
    return false;
  // A width of 5 uses 15 bytes of a 16-byte row, so one byte per row is cleared.
  const std::size_t used = static_cast<std::size_t>(width_) * 3;
  if (row != used) {
    for (int y = 0; y < height_; ++y)
      std::memset(out + row * static_cast<std::size_t>(y) + used, 0, row - used);
  }
  return true;
}

}  // namespace nuvadec::video
