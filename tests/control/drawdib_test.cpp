#include "drawdib/drawdib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "window/headless_window.h"

namespace kit::platform {
namespace {

// A bottom-up 24-bit picture: top half red, bottom half blue, rows padded.
struct Dib {
  BitmapInfoHeader header{};
  std::vector<uint8_t> bits;
  Dib(int width, int height) {
    header = {40, width, height, 1, 24, kBiRgb, 0, 0, 0, 0, 0};
    const int row = (width * 3 + 3) & ~3;
    bits.assign(static_cast<size_t>(row) * height, 0);
    for (int y = 0; y < height; ++y) {  // y counts rows from the bottom
      const bool top_half = y >= height / 2;
      for (int x = 0; x < width; ++x) {
        uint8_t* pixel = &bits[static_cast<size_t>(y) * row + x * 3];
        pixel[0] = top_half ? 0 : 255;  // blue
        pixel[2] = top_half ? 255 : 0;  // red
      }
    }
  }
};

// A planar 4:2:0 picture (I420, rows top-down): top half red, bottom half
// blue, in BT.601's limited range.
struct PlanarPicture {
  BitmapInfoHeader header{};
  std::vector<uint8_t> bits;
  PlanarPicture(int width, int height) {
    header = {40, width, height, 1, 12, kBiI420, 0, 0, 0, 0, 0};
    const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
    bits.resize(static_cast<size_t>(width) * height + 2 * chroma_width * chroma_height);
    uint8_t* u = bits.data() + static_cast<size_t>(width) * height;
    uint8_t* v = u + chroma_width * chroma_height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bits[static_cast<size_t>(y) * width + x] = y < height / 2 ? 82 : 41;
    for (int y = 0; y < chroma_height; ++y)
      for (int x = 0; x < chroma_width; ++x) {
        const bool top = y < chroma_height / 2;
        u[y * chroma_width + x] = top ? 90 : 240;
        v[y * chroma_width + x] = top ? 240 : 110;
      }
  }
};

// Red, blue, or neither (0) for a pixel of a converted picture.
char Hue(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  if (r > 200 && g < 48 && b < 48) return 'r';
  if (b > 200 && r < 48 && g < 48) return 'b';
  return 0;
}

// A planar picture goes straight into the window's format, at its own size
// and stretched, top row first whatever the height's sign.
TEST(DrawDib, DrawsAPlanarPictureTopDown) {
  struct Case {
    int width, height, window_width, window_height;
    bool negative_height;
  };
  const Case cases[] = {{8, 8, 8, 8, false},
                        {8, 8, 64, 48, false},
                        {720, 576, 704, 563, false},
                        {16, 8, 16, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " into " << c.window_width
                                      << "x" << c.window_height);
    HeadlessWindow window("SysAnimate32", {0, 0, c.window_width, c.window_height},
                          kStyleChild | kStyleVisible);
    HDRAWDIB hdd = DrawDibOpen();
    PlanarPicture planar(c.width, c.height);
    if (c.negative_height) planar.header.biHeight = -c.height;
    auto dc = window.GetDC();
    ASSERT_TRUE(DrawDibDraw(hdd, dc.get(), 0, 0, c.window_width, c.window_height, &planar.header,
                            planar.bits.data(), 0, 0, c.width, c.height, DDF_BACKGROUNDPAL));
    dc.reset();
    const HeadlessWindow::Picture picture = window.Snapshot();
    const int w = c.window_width, h = c.window_height;
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 1}, {w / 2, h / 4}})
      EXPECT_EQ(Hue(picture.At(x, y)), 'r') << x << "," << y;
    for (const auto& [x, y] : {std::pair{0, h - 1}, {w - 1, h - 2}, {w / 2, h * 3 / 4}})
      EXPECT_EQ(Hue(picture.At(x, y)), 'b') << x << "," << y;
    DrawDibClose(hdd);
  }
}

TEST(DrawDib, StretchesBottomUpPictureOverTheClientArea) {
  HeadlessWindow window("SysAnimate32", {0, 0, 64, 48}, kStyleChild | kStyleVisible);
  HDRAWDIB hdd = DrawDibOpen();
  ASSERT_NE(hdd, nullptr);
  Dib dib(7, 10);  // odd width: padded rows
  auto dc = window.GetDC();
  ASSERT_TRUE(DrawDibDraw(hdd, dc.get(), 0, 0, 64, 48, &dib.header, dib.bits.data(), 0, 0, 7, 10,
                          DDF_BACKGROUNDPAL));
  dc.reset();
  const HeadlessWindow::Picture picture = window.Snapshot();
  ASSERT_EQ(picture.width, 64);
  ASSERT_EQ(picture.height, 48);
  EXPECT_EQ(picture.At(0, 0), 0xff0000u);  // top-left: red
  EXPECT_EQ(picture.At(63, 5), 0xff0000u);
  EXPECT_EQ(picture.At(0, 47), 0x0000ffu);  // bottom-left: blue
  EXPECT_EQ(picture.At(63, 40), 0x0000ffu);
  EXPECT_EQ(window.images_put(), 1u);
  EXPECT_TRUE(DrawDibClose(hdd));
}

TEST(DrawDib, RefusesWhatItCannotDraw) {
  HeadlessWindow window("SysAnimate32", {0, 0, 16, 16}, kStyleVisible);
  HDRAWDIB hdd = DrawDibOpen();
  Dib dib(8, 8);
  auto dc = window.GetDC();
  BitmapInfoHeader compressed = dib.header;
  compressed.biCompression = 0x5634504D;  // "MP4V"
  BitmapInfoHeader eight_bit = dib.header;
  eight_bit.biBitCount = 8;
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &compressed, dib.bits.data(), 0, 0, 8, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &eight_bit, dib.bits.data(), 0, 0, 8, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &dib.header, dib.bits.data(), 0, 0, 9, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(hdd, nullptr, 0, 0, 16, 16, &dib.header, dib.bits.data(), 0, 0, 8, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(nullptr, dc.get(), 0, 0, 16, 16, &dib.header, dib.bits.data(), 0, 0, 8, 8, 0));
  // A planar picture: 12 bits or nothing, and its chroma planes start a
  // source rectangle only on even coordinates.
  PlanarPicture planar(8, 8);
  BitmapInfoHeader planar_24 = planar.header;
  planar_24.biBitCount = 24;
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &planar_24, planar.bits.data(), 0, 0, 8, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &planar.header, planar.bits.data(), 1, 0, 6, 8, 0));
  EXPECT_FALSE(
      DrawDibDraw(hdd, dc.get(), 0, 0, 16, 16, &planar.header, planar.bits.data(), 0, 3, 8, 4, 0));
  EXPECT_EQ(window.images_put(), 0u);
  DrawDibClose(hdd);
}

// A picture drawn at its own size takes the widening path: every pixel in
// place, rows in the right order, for widths that end inside and outside
// the wide steps, either row order; and one scaler serves many pictures of
// one size.
TEST(DrawDib, PictureAtItsOwnSizeIsCopiedPixelForPixel) {
  struct Case {
    int width, height;
    bool bottom_up;
  };
  const Case cases[] = {{1, 3, true}, {5, 4, true},   {6, 2, false},
                        {7, 5, true}, {33, 9, false}, {720, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << (c.bottom_up ? " bottom-up" : " top-down"));
    HeadlessWindow window("SysAnimate32", {0, 0, c.width, c.height}, kStyleChild | kStyleVisible);
    HDRAWDIB hdd = DrawDibOpen();
    const int row = (c.width * 3 + 3) & ~3;
    std::vector<uint8_t> bits(static_cast<size_t>(row) * c.height, 0xEE);  // padding must not show
    auto expected = [&](int x, int y) {
      return static_cast<uint32_t>((x * 7 + y * 131) & 0xffffff);
    };
    for (int y = 0; y < c.height; ++y) {
      const int stored_row = c.bottom_up ? c.height - 1 - y : y;
      for (int x = 0; x < c.width; ++x) {
        uint8_t* pixel = &bits[static_cast<size_t>(stored_row) * row + x * 3];
        const uint32_t rgb = expected(x, y);
        pixel[0] = rgb & 0xff;
        pixel[1] = (rgb >> 8) & 0xff;
        pixel[2] = rgb >> 16;
      }
    }
    BitmapInfoHeader header{40, c.width, c.bottom_up ? c.height : -c.height, 1, 24, kBiRgb, 0, 0, 0,
                            0,  0};
    auto dc = window.GetDC();
    ASSERT_TRUE(DrawDibDraw(hdd, dc.get(), 0, 0, c.width, c.height, &header, bits.data(), 0, 0,
                            c.width, c.height, DDF_BACKGROUNDPAL));
    dc.reset();
    const HeadlessWindow::Picture picture = window.Snapshot();
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) wrong += picture.At(x, y) != expected(x, y);
    EXPECT_EQ(wrong, 0);
    DrawDibClose(hdd);
  }
}

TEST(DrawDib, OneScalerServesPicturesOfOneSize) {
  HeadlessWindow window("SysAnimate32", {0, 0, 64, 48}, kStyleChild | kStyleVisible);
  HDRAWDIB hdd = DrawDibOpen();
  Dib dib(7, 10);
  for (int i = 0; i < 10; ++i) {
    auto dc = window.GetDC();
    ASSERT_TRUE(
        DrawDibDraw(hdd, dc.get(), 0, 0, 64, 48, &dib.header, dib.bits.data(), 0, 0, 7, 10, 0));
  }
  EXPECT_EQ(DrawDibScalersMade(hdd), 1);
  window.Move({0, 0, 32, 24});
  {
    auto dc = window.GetDC();
    ASSERT_TRUE(
        DrawDibDraw(hdd, dc.get(), 0, 0, 32, 24, &dib.header, dib.bits.data(), 0, 0, 7, 10, 0));
  }
  EXPECT_EQ(DrawDibScalersMade(hdd), 2);
  // A planar picture of the same size needs a scaler of its own, once.
  PlanarPicture planar(7, 10);
  for (int i = 0; i < 5; ++i) {
    auto dc = window.GetDC();
    ASSERT_TRUE(DrawDibDraw(hdd, dc.get(), 0, 0, 32, 24, &planar.header, planar.bits.data(), 0, 0,
                            7, 10, 0));
  }
  EXPECT_EQ(DrawDibScalersMade(hdd), 3);
  DrawDibClose(hdd);
}

TEST(HeadlessWindow, ChildKeepsGeometryAndClipsDrawing) {
  auto parent = CreateHostedWindow(0, {10, 20, 100, 80}, "ZelVSQTR", WindowBackend::kHeadless);
  ASSERT_TRUE(parent->IsHeadless());
  auto child = parent->CreateChild("SysAnimate32", {0, 0, 100, 80}, kStyleChild | kStyleVisible);
  EXPECT_EQ(child->class_name(), "SysAnimate32");
  EXPECT_EQ(child->GetClientRect(), (Rect{0, 0, 100, 80}));
  int resized_to = 0;
  child->SetHandlers([&](int w, int h) { resized_to = w * 1000 + h; }, nullptr);
  child->Move({0, 0, 640, 480});
  EXPECT_EQ(resized_to, 640480);
  // An image put partly outside the client area is cut at its edge.
  auto dc = child->GetDC();
  int stride = 0;
  uint8_t* image = dc->BeginImage(50, 50, &stride);
  ASSERT_NE(image, nullptr);
  for (int i = 0; i < 50 * 50; ++i) reinterpret_cast<uint32_t*>(image)[i] = 0x00ff00;
  ASSERT_TRUE(dc->PutImage(620, 460));
  dc.reset();
  const auto picture = AsHeadless(child.get())->Snapshot();
  EXPECT_EQ(picture.At(639, 479), 0x00ff00u);
  EXPECT_EQ(picture.At(619, 479), 0u);
  child->SetFocus();
  EXPECT_TRUE(AsHeadless(child.get())->has_focus());
}

// Whole-window images replace the pixels rather than being copied over
// them: each image still shows exactly, and a later partial image lands
// on the newest whole one, not on a stale buffer.
TEST(HeadlessWindow, ImagesShowInTheOrderTheyArePut) {
  HeadlessWindow window("SysAnimate32", {0, 0, 8, 6}, kStyleChild | kStyleVisible);
  struct Put {
    int x, y, width, height;
    uint32_t colour;
  };
  const Put puts[] = {{0, 0, 8, 6, 0x110000}, {0, 0, 8, 6, 0x002200}, {2, 1, 3, 2, 0x000033},
                      {0, 0, 8, 6, 0x440000}, {6, 4, 4, 4, 0x005500}, {0, 0, 8, 6, 0x660066}};
  std::vector<uint32_t> expected(8 * 6, 0);
  for (const Put& put : puts) {
    SCOPED_TRACE(::testing::Message()
                 << put.width << "x" << put.height << " at " << put.x << "," << put.y);
    // A new context per image, as the live view takes one per frame; it
    // begins with whatever buffer the window kept for it.
    auto dc = window.GetDC();
    int stride = 0;
    auto* image = reinterpret_cast<uint32_t*>(dc->BeginImage(put.width, put.height, &stride));
    ASSERT_NE(image, nullptr);
    std::fill(image, image + put.width * put.height, put.colour);
    ASSERT_TRUE(dc->PutImage(put.x, put.y));
    for (int y = put.y; y < std::min(put.y + put.height, 6); ++y)
      for (int x = put.x; x < std::min(put.x + put.width, 8); ++x) expected[y * 8 + x] = put.colour;
    const auto picture = window.Snapshot();
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) wrong += picture.At(x, y) != expected[y * 8 + x];
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(window.images_put(), 6u);
}

}  // namespace
}  // namespace kit::platform
