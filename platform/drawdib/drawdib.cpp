#include "drawdib/drawdib.h"

#include <cstring>
#include <new>

#include "dib/dib_stride.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace kit::platform {

// The scaler for one source size, destination size and window format, kept
// while they stay the same. (libswscale's own cache compares the format it
// was asked for with the one it keeps, which it may have rewritten.)
struct DrawDibContext {
  SwsContext* scaler = nullptr;
  int source_width = 0, source_height = 0, target_width = 0, target_height = 0;
  AVPixelFormat source_format = AV_PIX_FMT_NONE, target_format = AV_PIX_FMT_NONE;
  int scalers_made = 0;
  ~DrawDibContext() { sws_freeContext(scaler); }

  SwsContext* ScalerFor(AVPixelFormat from, int sw, int sh, AVPixelFormat to, int tw, int th) {
    if (scaler && from == source_format && sw == source_width && sh == source_height &&
        to == target_format && tw == target_width && th == target_height)
      return scaler;
    sws_freeContext(scaler);
    scaler = sws_getContext(sw, sh, from, tw, th, to, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    ++scalers_made;
    source_format = from, source_width = sw, source_height = sh;
    target_format = to, target_width = tw, target_height = th;
    return scaler;
  }
};

HDRAWDIB DrawDibOpen() { return new (std::nothrow) DrawDibContext; }

bool DrawDibClose(HDRAWDIB hdd) {
  if (!hdd) return false;
  delete hdd;
  return true;
}

int DrawDibScalersMade(HDRAWDIB hdd) { return hdd ? hdd->scalers_made : 0; }

namespace {

// BGRA: the bytes of BGR0 (X ignores the fourth), a format libswscale keeps
// as it is asked for.
AVPixelFormat FormatOf(PixelLayout layout) {
  return layout == PixelLayout::kRgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGRA;
}

// One row of 24-bit pixels widened to 32 bits, the fourth byte 0.
void WidenRowPortable(const uint8_t* source, uint8_t* target, int width) {
  for (int x = 0; x < width; ++x, source += 3, target += 4) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
    target[3] = 0;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void WidenRowSsse3(const uint8_t* source, uint8_t* target,
                                                    int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // Four pixels from a 16-byte load: stop while the load stays in the row.
  for (; x + 6 <= width; x += 4, source += 12, target += 16) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_shuffle_epi8(pixels, spread));
  }
  WidenRowPortable(source, target, width - x);
}
#endif

using WidenRow = void (*)(const uint8_t*, uint8_t*, int);
WidenRow PickWidenRow() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) return WidenRowSsse3;
#endif
  return WidenRowPortable;
}

struct Source {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  const uint8_t* planes[4] = {};
  int strides[4] = {};
};

// The 24-bit picture's source rectangle: its top row, and the step to the
// row below it (upwards in memory for a bottom-up picture).
Source Dib24Source(const uint8_t* bits, int width, int height, bool bottom_up, int x_src,
                   int y_src) {
  const int row_bytes = DibStride(width);
  const int top_row = bottom_up ? height - 1 - y_src : y_src;
  Source source;
  source.format = AV_PIX_FMT_BGR24;
  source.planes[0] = bits + static_cast<ptrdiff_t>(top_row) * row_bytes + x_src * 3;
  source.strides[0] = bottom_up ? -row_bytes : row_bytes;
  return source;
}

Source I420Source(const uint8_t* bits, int width, int height, int x_src, int y_src) {
  const int chroma_width = (width + 1) / 2;
  const ptrdiff_t luma = static_cast<ptrdiff_t>(width) * height;
  const ptrdiff_t chroma = static_cast<ptrdiff_t>(chroma_width) * ((height + 1) / 2);
  const ptrdiff_t chroma_offset = static_cast<ptrdiff_t>(y_src / 2) * chroma_width + x_src / 2;
  Source source;
  source.format = AV_PIX_FMT_YUV420P;
  source.planes[0] = bits + static_cast<ptrdiff_t>(y_src) * width + x_src;
  source.planes[1] = bits + luma + chroma_offset;
  source.planes[2] = bits + luma + chroma + chroma_offset;
  source.strides[0] = width;
  source.strides[1] = source.strides[2] = chroma_width;
  return source;
}

}  // namespace

bool DrawDibDraw(HDRAWDIB hdd, DeviceContext* dc, int x_dst, int y_dst, int dx_dst, int dy_dst,
                 const BitmapInfoHeader* header, const void* bits, int x_src, int y_src, int dx_src,
                 int dy_src, unsigned /*flags*/) {
  if (!hdd || !dc || !header || !bits) return false;
  const bool dib24 = header->biBitCount == 24 && header->biCompression == kBiRgb;
  const bool i420 = header->biBitCount == 12 && header->biCompression == kBiI420;
  if (!(dib24 || i420) || header->biWidth <= 0 || header->biHeight == 0) return false;
  const int width = header->biWidth;
  const bool bottom_up = header->biHeight > 0;
  const int height = bottom_up ? header->biHeight : -header->biHeight;
  if (x_src < 0 || y_src < 0 || dx_src <= 0 || dy_src <= 0 || x_src + dx_src > width ||
      y_src + dy_src > height)
    return false;
  if (i420 && (x_src % 2 != 0 || y_src % 2 != 0)) return false;
  if (dx_dst <= 0 || dy_dst <= 0) return false;

  const auto* base = static_cast<const uint8_t*>(bits);
  const Source source = dib24 ? Dib24Source(base, width, height, bottom_up, x_src, y_src)
                              : I420Source(base, width, height, x_src, y_src);

  int stride = 0;
  uint8_t* target = dc->BeginImage(dx_dst, dy_dst, &stride);
  if (!target) return false;
  const AVPixelFormat format = FormatOf(dc->layout());
  if (dib24 && format == AV_PIX_FMT_BGRA && dx_dst == dx_src && dy_dst == dy_src) {
    // A 24-bit picture drawn at its own size: a plain widening, row by row
    // in either direction, costs less than libswscale walking a bottom-up
    // picture.
    static const WidenRow widen = PickWidenRow();
    for (int y = 0; y < dy_src; ++y)
      widen(source.planes[0] + static_cast<ptrdiff_t>(y) * source.strides[0],
            target + static_cast<ptrdiff_t>(y) * stride, dx_src);
    return dc->PutImage(x_dst, y_dst);
  }
  SwsContext* scaler = hdd->ScalerFor(source.format, dx_src, dy_src, format, dx_dst, dy_dst);
  if (!scaler) return false;
  uint8_t* destination[4] = {target, nullptr, nullptr, nullptr};
  const int destination_stride[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler, source.planes, source.strides, 0, dy_src, destination,
                destination_stride) != dy_dst)
    return false;
  return dc->PutImage(x_dst, y_dst);
}

}  // namespace kit::platform
