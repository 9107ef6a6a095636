#include "drawdib/drawdib.h"

#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace kit::platform {

struct DrawDibContext {
  SwsContext* scaler = nullptr;
  ~DrawDibContext() { sws_freeContext(scaler); }
};

HDRAWDIB DrawDibOpen() { return new (std::nothrow) DrawDibContext; }

bool DrawDibClose(HDRAWDIB hdd) {
  if (!hdd) return false;
  delete hdd;
  return true;
}

namespace {

AVPixelFormat FormatOf(PixelLayout layout) {
  return layout == PixelLayout::kRgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGR0;
}

}  // namespace

bool DrawDibDraw(HDRAWDIB hdd, DeviceContext* dc, int x_dst, int y_dst, int dx_dst, int dy_dst,
                 const BitmapInfoHeader* header, const void* bits, int x_src, int y_src, int dx_src,
                 int dy_src, unsigned /*flags*/) {
  if (!hdd || !dc || !header || !bits) return false;
  if (header->biBitCount != 24 || header->biCompression != kBiRgb || header->biWidth <= 0 || header->biHeight == 0)
    return false;
  const int width = header->biWidth;
  const bool bottom_up = header->biHeight > 0;
  const int height = bottom_up ? header->biHeight : -header->biHeight;
  if (x_src < 0 || y_src < 0 || dx_src <= 0 || dy_src <= 0 || x_src + dx_src > width || y_src + dy_src > height)
    return false;
  if (dx_dst <= 0 || dy_dst <= 0) return false;

  const int row_bytes = (width * 3 + 3) & ~3;
  // Point at the top row of the source rectangle; a bottom-up picture is
  // walked upwards with a negative stride.
  const auto* base = static_cast<const uint8_t*>(bits);
  const int top_row = bottom_up ? height - 1 - y_src : y_src;
  const uint8_t* source[4] = {base + static_cast<ptrdiff_t>(top_row) * row_bytes + x_src * 3, nullptr, nullptr,
                              nullptr};
  const int source_stride[4] = {bottom_up ? -row_bytes : row_bytes, 0, 0, 0};

  int stride = 0;
  uint8_t* target = dc->BeginImage(dx_dst, dy_dst, &stride);
  if (!target) return false;
  hdd->scaler = sws_getCachedContext(hdd->scaler, dx_src, dy_src, AV_PIX_FMT_BGR24, dx_dst, dy_dst,
                                     FormatOf(dc->layout()), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!hdd->scaler) return false;
  uint8_t* destination[4] = {target, nullptr, nullptr, nullptr};
  const int destination_stride[4] = {stride, 0, 0, 0};
  if (sws_scale(hdd->scaler, source, source_stride, 0, dy_src, destination, destination_stride) != dy_dst)
    return false;
  return dc->PutImage(x_dst, y_dst);
}

}  // namespace kit::platform
