/*
 * Makes JPEGs from decoded pictures and keeps the last one for each pair of width and quality.
 * Encode first looks for a kept JPEG of the same picture number; failing that, it brings the
 * picture to the wanted size and to full range in a reused frame, then compresses those planes.
 * One mutex covers the whole of Encode, because the compressor, the scalers' frames and the kept
 * JPEGs are shared by its callers.
 */
#include "camera/picture_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kit::gateway {
namespace {

// Planes of a full-range (JPEG) 4:2:0 picture.
struct Planes {
  const std::uint8_t* data[3] = {};
  int stride[3] = {};
};

bool Compress(tjhandle jpeg, const Planes& planes, int width, int height, int quality,
              JpegPicture& out, std::string& why) {
  if (jpeg == nullptr) {
    why = "cannot start the JPEG encoder";
    return false;
  }
  // Starting from null makes libturbojpeg allocate the buffer, so both ways out release it with
  // tjFree.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const unsigned char* data[3] = {planes.data[0], planes.data[1], planes.data[2]};
  if (tjCompressFromYUVPlanes(jpeg, data, width, planes.stride, height, TJSAMP_420, &buffer, &size,
                              std::clamp(quality, 1, 100), 0) != 0) {
    why = std::string("JPEG encoding failed: ") + tjGetErrorStr2(jpeg);
    tjFree(buffer);
    return false;
  }
  out.data.assign(buffer, buffer + size);
  out.width = width;
  out.height = height;
  tjFree(buffer);
  return true;
}

// The decoder's MPEG range (luma 16..235, chroma 16..240) to JPEG's full
// range, per plane: libswscale converts the range only while it scales.
struct FullRange {
  std::uint8_t luma[256];
  std::uint8_t chroma[256];
  FullRange() {
    for (int v = 0; v < 256; ++v) {
      // Luma 16 gives 0 and 126 gives 128 (110 * 255 / 219 + 0.5 = 128.6, cut); 235 gives 255.5,
      // held to 255. Chroma keeps 128 at 128, while 16 becomes 1 and 240 becomes 255. Values
      // outside the MPEG range are clamped, as the cast would otherwise wrap.
      luma[v] = static_cast<std::uint8_t>(std::clamp((v - 16) * 255 / 219.0 + 0.5, 0.0, 255.0));
      chroma[v] =
          static_cast<std::uint8_t>(std::clamp((v - 128) * 255 / 224.0 + 128.5, 0.0, 255.0));
    }
  }
};

void ToFullRange(const Picture& picture, AVFrame& out) {
  static const FullRange table;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* map = i == 0 ? table.luma : table.chroma;
    // Chroma rounds up, so an odd width of 641 still has its 321st column converted.
    const int width = i == 0 ? picture.width() : (picture.width() + 1) / 2;
    const int height = i == 0 ? picture.height() : (picture.height() + 1) / 2;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* from =
          picture.plane(i) + static_cast<std::ptrdiff_t>(y) * picture.stride(i);
      std::uint8_t* to = out.data[i] + static_cast<std::ptrdiff_t>(y) * out.linesize[i];
      for (int x = 0; x < width; ++x) to[x] = map[from[x]];
    }
  }
}

}  // namespace

// 1920x1080 at 500 gives 500x280: 1080 * 500 / 1920 is 281, and clearing the low bit makes it
// even. The picture's own size goes through untouched, neither clamped nor made even. For any
// other width asked, `width` must not be 0.
void ScaledSize(int width, int height, int out_width, int& w, int& h) {
  if (out_width <= 0 || out_width == width) {
    w = width;
    h = height;
    return;
  }
  w = std::clamp(out_width, 16, 4096);
  h = std::max(2, static_cast<int>(static_cast<long long>(height) * w / width) & ~1);
}

// One size's scaler and the picture it writes into: the decoder's MPEG
// range to JPEG's full range in the same pass. At the picture's own size
// there is no scaler, only the range's tables.
struct PictureJpeg::Scaler {
  SwsContext* context = nullptr;
  AVFrame* out = av_frame_alloc();
  ~Scaler() {
    sws_freeContext(context);
    av_frame_free(&out);
  }
};

// An entry is made once per set of sizes and stays even when its context or frame could not be
// made, so the caller tests both.
PictureJpeg::Scaler& PictureJpeg::ScalerFor(int src_w, int src_h, int w, int h) {
  auto& scaler = scalers_[{src_w, src_h, w, h}];
  if (scaler) return *scaler;
  scaler = std::make_unique<Scaler>();
  if (src_w != w || src_h != h)
    scaler->context = sws_getContext(src_w, src_h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler->context != nullptr) {
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    // Range 0 in and 1 out mean MPEG to full; brightness 0 with contrast and saturation at 1 << 16
    // (1.0 in 16.16 fixed point) change nothing else.
    sws_setColorspaceDetails(scaler->context, table, 0, table, 1, 0, 1 << 16, 1 << 16);
  }
  if (scaler->out != nullptr) {
    scaler->out->format = AV_PIX_FMT_YUV420P;
    scaler->out->width = w;
    scaler->out->height = h;
    if (av_frame_get_buffer(scaler->out, 0) < 0) av_frame_free(&scaler->out);
  }
  return *scaler;
}

PictureJpeg::PictureJpeg() : jpeg_(tjInitCompress()) {}

PictureJpeg::~PictureJpeg() {
  scalers_.clear();
  if (jpeg_ != nullptr) tjDestroy(jpeg_);
}

JpegRef PictureJpeg::Encode(const PictureRef& picture, int out_width, int quality,
                            std::string& why) {
  std::lock_guard lock(mutex_);
  Kept& kept = kept_[{out_width, quality}];
  kept.used = ++uses_;
  if (kept.jpeg && kept.jpeg->picture == picture->number()) {
    ++counters_.shared;
    return kept.jpeg;
  }
  // A ninth pair pushes out the least recently used. The entry stamped above has the highest
  // count, so it is not the one erased.
  if (kept_.size() > kKeep) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    kept_.erase(oldest);
  }
  int w = 0, h = 0;
  ScaledSize(picture->width(), picture->height(), out_width, w, h);
  const bool same_size = w == picture->width() && h == picture->height();
  Scaler& scaler = ScalerFor(picture->width(), picture->height(), w, h);
  if ((!same_size && scaler.context == nullptr) || scaler.out == nullptr) {
    why = "cannot scale the picture";
    return nullptr;
  }
  if (same_size) {
    ToFullRange(*picture, *scaler.out);
  } else {
    const std::uint8_t* const src[3] = {picture->plane(0), picture->plane(1), picture->plane(2)};
    const int src_stride[3] = {picture->stride(0), picture->stride(1), picture->stride(2)};
    sws_scale(scaler.context, src, src_stride, 0, picture->height(), scaler.out->data,
              scaler.out->linesize);
  }
  Planes planes;
  for (int i = 0; i < 3; ++i) {
    planes.data[i] = scaler.out->data[i];
    planes.stride[i] = scaler.out->linesize[i];
  }
  auto jpeg = std::make_shared<JpegPicture>();
  jpeg->picture = picture->number();
  if (!Compress(static_cast<tjhandle>(jpeg_), planes, w, h, quality, *jpeg, why)) return nullptr;
  ++counters_.encoded;
  JpegRef made = std::move(jpeg);
  // A pair holds one JPEG, so another picture at the same width and quality replaces it. A second
  // viewer asking during the encode waits at the mutex and then gets this one.
  kept_[{out_width, quality}].jpeg = made;
  return made;
}

PictureJpeg::Counters PictureJpeg::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Made on the first call and shared from then on, a null from a failed encode included. The chroma
// planes are 8x6, 48 bytes of the neutral 0x80, and one buffer serves as both.
JpegRef WaitingJpeg() {
  static const JpegRef grey = [] {
    constexpr int kWidth = 16, kHeight = 12;
    static const std::vector<std::uint8_t> luma(kWidth * kHeight, 0x40);
    static const std::vector<std::uint8_t> chroma(kWidth * kHeight / 4, 0x80);
    Planes planes;
    planes.data[0] = luma.data();
    planes.data[1] = planes.data[2] = chroma.data();
    planes.stride[0] = kWidth;
    planes.stride[1] = planes.stride[2] = kWidth / 2;
    auto jpeg = std::make_shared<JpegPicture>();
    std::string why;
    const tjhandle compressor = tjInitCompress();
    const bool made = Compress(compressor, planes, kWidth, kHeight, 80, *jpeg, why);
    if (compressor != nullptr) tjDestroy(compressor);
    return made ? JpegRef(std::move(jpeg)) : nullptr;
  }();
  return grey;
}

}  // namespace kit::gateway
