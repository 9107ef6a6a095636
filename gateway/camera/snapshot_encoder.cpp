/*
 * Decodes a key frame to a 24-bit picture and compresses it to JPEG, with optional scaling between
 * the two. EncodeKeyFrame sets up a decoder for the one frame and hands its bitmap to
 * EncodePicture, which can also be given a picture that is already decoded. Both report failure
 * through why and leave out untouched until the JPEG is complete.
 */
#include "camera/snapshot_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "dib/dib_stride.h"
#include "nuvadec.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kit::gateway {
namespace {

// Destroys the decoder on every return path; zero means that creation failed and there is nothing
// to destroy.
struct DecoderHandle {
  NVD_Handle handle = NVD_CreateObject(0, 0);
  ~DecoderHandle() {
    if (handle != 0) NVD_DestroyObject(0, handle);
  }
};

struct JpegHandle {
  tjhandle handle = tjInitCompress();
  ~JpegHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
};

}  // namespace

bool EncodePicture(const std::uint8_t* bgr, int width, int height, int stride, int out_width,
                   int quality, JpegPicture& out, std::string& why) {
  const std::uint8_t* pixels = bgr;
  int w = width;
  int h = height;
  int pitch = stride;
  int flags = TJFLAG_BOTTOMUP;
  std::vector<std::uint8_t> scaled;
  if (out_width > 0 && out_width != width) {
    w = std::clamp(out_width, 16, 4096);
    // Keeps the aspect ratio and rounds down to an even height: 640x480 at width 322 gives 241,
    // then 240. The product is computed in long long so that it cannot overflow an int.
    h = std::max(2, static_cast<int>(static_cast<long long>(height) * w / width) & ~1);
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_BGR24,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
      why = "cannot scale the picture";
      return false;
    }
    pitch = w * 3;
    scaled.resize(static_cast<std::size_t>(pitch) * h);
    // Reading the source from its last row upwards turns it top-down.
    const std::uint8_t* src[1] = {bgr + static_cast<std::ptrdiff_t>(stride) * (height - 1)};
    const int src_stride[1] = {-stride};
    std::uint8_t* dst[1] = {scaled.data()};
    const int dst_stride[1] = {pitch};
    sws_scale(scaler, src, src_stride, 0, height, dst, dst_stride);
    sws_freeContext(scaler);
    pixels = scaled.data();
    // The scaled rows are top-down, so leaving the bottom-up flag set would turn the JPEG upside
    // down.
    flags = 0;
  }
  JpegHandle jpeg;
  if (jpeg.handle == nullptr) {
    why = "cannot start the JPEG encoder";
    return false;
  }
  // A null buffer makes tjCompress2 allocate the output itself, so it has to be released with
  // tjFree on both paths.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(jpeg.handle, pixels, w, pitch, h, TJPF_BGR, &buffer, &size, TJSAMP_420,
                  std::clamp(quality, 1, 100), flags) != 0) {
    why = std::string("JPEG encoding failed: ") + tjGetErrorStr2(jpeg.handle);
    tjFree(buffer);
    return false;
  }
  out.data.assign(buffer, buffer + size);
  out.width = w;
  out.height = h;
  tjFree(buffer);
  return true;
}

bool EncodeKeyFrame(const std::vector<std::uint8_t>& key_frame, int width, int height,
                    int out_width, int quality, JpegPicture& out, std::string& why) {
  DecoderHandle decoder;
  if (decoder.handle == 0 ||
      NVD_Decoder_InitDecoder(decoder.handle, width, height, NVD_MODE_DIB24) != 1) {
    why = "cannot start the video decoder for " + std::to_string(width) + "x" +
          std::to_string(height);
    return false;
  }
  std::vector<std::uint8_t> picture(NVD_PICTURE_BUFFER_SIZE);
  const int32_t result = NVD_Decoder_DecodeVideoFrame(decoder.handle, key_frame.data(),
                                                      static_cast<int32_t>(key_frame.size()),
                                                      picture.data(), NVD_MODE_DIB24);
  // Only the low byte of the result is compared; the higher bits are ignored.
  if ((result & 0xFF) != NVD_RESULT_PICTURE) {
    why = "the key frame did not decode";
    return false;
  }
  // Rows of a DIB are padded to four bytes, so the stride can be more than width * 3.
  const int stride = kit::platform::DibStride(width);
  return EncodePicture(picture.data(), width, height, stride, out_width, quality, out, why);
}

}  // namespace kit::gateway
