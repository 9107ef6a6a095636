/*
 * Draws straight into the planes of a YUV 4:2:0 frame, with luma in plane 0 and half-size chroma
 * in planes 1 and 2. DrawTestPattern repaints the whole picture from the frame number and clock
 * alone, layer by layer, so the box and caption must come after the bars. DrawSendTime paints over
 * what is there and therefore has to follow it. The fill helpers clip to the picture, which lets
 * their callers place shapes without checking the edges.
 */
#include "emulator/test_pattern.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace emulator {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// 75% colour bars in the usual order.
const Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                     {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// 5 x 7 glyphs, one byte per row, the low five bits from left to right.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const uint8_t* GlyphRows(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return nullptr;
}

void FillLuma(AVFrame* p, int x0, int y0, int w, int h, uint8_t value) {
  for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < p->height; ++y) {
    int from = x0 < 0 ? 0 : x0;
    int to = x0 + w > p->width ? p->width : x0 + w;
    if (to > from)
      std::memset(p->data[0] + y * p->linesize[0] + from, value, static_cast<size_t>(to - from));
  }
}

// Takes luma coordinates and halves them, so an odd last row or column keeps its old colour: a
// band 13 rows high recolours chroma rows 0 to 5.
void FillChroma(AVFrame* p, int x0, int y0, int w, int h, uint8_t u, uint8_t v) {
  for (int y = y0 / 2; y < (y0 + h) / 2 && y < p->height / 2; ++y) {
    for (int x = x0 / 2; x < (x0 + w) / 2 && x < p->width / 2; ++x) {
      if (x < 0 || y < 0) continue;
      p->data[1][y * p->linesize[1] + x] = u;
      p->data[2][y * p->linesize[2] + x] = v;
    }
  }
}

void DrawText(AVFrame* p, int x, int y, int scale, const std::string& text) {
  for (char c : text) {
    if (const uint8_t* rows = GlyphRows(c)) {
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
          if (rows[r] & (0x10 >> col))
            FillLuma(p, x + col * scale, y + r * scale, scale, scale, 235);
    }
    // Five columns and a gap. Characters without a glyph advance too, which is how the space in
    // the caption comes out blank.
    x += 6 * scale;
  }
}

}  // namespace

void DrawTestPattern(AVFrame* p, long index, const std::string& clock) {
  const int w = p->width, h = p->height;
  const int bar_width = w / 8 > 0 ? w / 8 : 1;
  // The bars move left by 4 pixels a frame; at width 352 the shift is back at 0 after 88 frames.
  const int shift = static_cast<int>((index * 4) % w);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p->data[0] + y * p->linesize[0];
    for (int x = 0; x < w; ++x) row[x] = kBars[((x + shift) / bar_width) % 8].y;
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      // Chroma column x covers luma columns 2x and 2x + 1, so 2x picks the same bar as the luma
      // loop.
      const Yuv& bar = kBars[((2 * x + shift) / bar_width) % 8];
      p->data[1][y * p->linesize[1] + x] = bar.u;
      p->data[2][y * p->linesize[2] + x] = bar.v;
    }
  }

  // A box bouncing across the lower half.
  const int box = h / 6 > 8 ? h / 6 : 8;
  const int span_x = w - box > 1 ? w - box : 1, span_y = h / 2 - box > 1 ? h / 2 - box : 1;
  // Each position runs up to its span and back down. At 352 x 288 the box is 48 and the spans are
  // 304 and 96; frame 60 gives px 360, so bx is 608 - 360 = 248, and py 180, so by is 144 + 12 =
  // 156.
  long px = (index * 6) % (2 * span_x), py = (index * 3) % (2 * span_y);
  int bx = static_cast<int>(px < span_x ? px : 2 * span_x - px);
  int by = h / 2 + static_cast<int>(py < span_y ? py : 2 * span_y - py);
  FillLuma(p, bx, by, box, box, 235);
  FillChroma(p, bx, by, box, box, 128, 128);

  // Caption: frame counter and clock on a black band.
  char counter[24];
  std::snprintf(counter, sizeof counter, "#%06ld", index);
  std::string caption = std::string(counter) + " " + clock;
  // For 352 x 288 the scale starts at 3, but 20 characters need 20 * 18 + 8 = 368 pixels, so it
  // drops to 2 (248 pixels).
  int scale = h / 96 > 1 ? h / 96 : 1;
  while (scale > 1 && static_cast<int>(caption.size()) * 6 * scale + 8 > w) --scale;
  int band = 9 * scale + 4;
  FillLuma(p, 0, 0, w, band, 16);
  FillChroma(p, 0, 0, w, band, 128, 128);
  DrawText(p, 4, 2 + scale, scale, caption);
}

int StampBlockSize(int width) {
  for (int size : {16, 8, 4})
    if (size * kStampBits <= width) return size;
  return 2;
}

void DrawSendTime(AVFrame* p, long long unix_ms) {
  const int block = StampBlockSize(p->width);
  const int band = 3 * block;
  // Rounded down to the block grid, which can leave a few rows below the band: height 1080 with
  // 16-pixel blocks gives 1024, and the band ends at 1072.
  const int top = (p->height - band) / block * block;
  FillLuma(p, 0, top, p->width, band, 16);
  FillChroma(p, 0, top, p->width, band, 128, 128);
  const auto low = static_cast<uint32_t>(unix_ms);
  const uint32_t check = static_cast<uint32_t>(__builtin_popcount(low)) & 15u;
  const uint64_t bits = (static_cast<uint64_t>(low) << 4) | check;
  // For a low word of 5 the count of ones is 2 and bits is 0x52, so blocks 29, 31 and 34 turn
  // white.
  for (int i = 0; i < kStampBits; ++i)
    if ((bits >> (kStampBits - 1 - i)) & 1u) FillLuma(p, i * block, top + block, block, block, 235);
}

}  // namespace emulator
