#pragma once
// DrawDib in the manner of Video for Windows: draws a device-independent
// bitmap (24-bit, rows bottom-up unless the height is negative, each row
// padded to 4 bytes; or planar 4:2:0, "I420", rows top-down) into a window's
// device context, stretched to the destination rectangle. The stretch and
// the conversion to the window's pixel format run in libswscale, straight
// into the window's image memory: a planar picture is converted once.
#include <cstdint>

#include "window/window.h"

namespace kit::platform {

// The 40-byte bitmap information header.
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

inline constexpr uint32_t kBiRgb = 0;
// The FOURCC "I420" with 12 bits per pixel: the luma plane, then the blue
// and red chroma planes at half width and height (rounded up), rows of
// exactly their width, top-down whatever the height's sign.
inline constexpr uint32_t kBiI420 = 0x30323449;
inline constexpr unsigned DDF_BACKGROUNDPAL = 0x200;

struct DrawDibContext;
using HDRAWDIB = DrawDibContext*;

// A drawing handle: keeps the scaler set up between pictures of one size.
// Null only when memory runs out.
HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB hdd);

// Draws the source rectangle (x_src, y_src, dx_src, dy_src; counted from the
// picture's top-left corner) of bits into the destination rectangle of dc.
// Uncompressed 24-bit and I420 pictures are taken (an I420 source rectangle
// starts on even coordinates). False when nothing was drawn.
bool DrawDibDraw(HDRAWDIB hdd, DeviceContext* dc, int x_dst, int y_dst, int dx_dst, int dy_dst,
                 const BitmapInfoHeader* header, const void* bits, int x_src, int y_src, int dx_src,
                 int dy_src, unsigned flags);

// How many scalers the handle has set up so far (a new one for each change
// of size or window format), for tests and diagnostics.
int DrawDibScalersMade(HDRAWDIB hdd);

}  // namespace kit::platform
