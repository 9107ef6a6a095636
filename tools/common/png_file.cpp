/*
 * Encodes one picture held in memory and writes it to disk. The arguments are checked first, then
 * the codec context, frame and packet are allocated under owners that free them on each way out,
 * and the pixels are copied into the frame in the order the encoder takes. The file is opened only
 * once the encoder has delivered its packet, so a failed encode leaves an existing file at that
 * path as it was.
 */
#include "common/png_file.h"

#include <cstdio>
#include <memory>

#include "dib/dib_stride.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace kit::tools {
namespace {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

bool WritePngFromDib24(const std::string& path, const std::uint8_t* dib, int width, int height,
                       std::string& why) {
  if (dib == nullptr || width <= 0 || height <= 0) {
    why = "no picture to write";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    why = "libavcodec has no PNG encoder";
    return false;
  }
  std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!ctx || !frame || !packet) {
    why = "out of memory";
    return false;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = {1, 25};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    why = "the PNG encoder did not open";
    return false;
  }
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    why = "out of memory";
    return false;
  }
  // The source step includes row padding (5 pixels are 15 bytes in a 16-byte row) and linesize may
  // hold padding of its own, so neither step can be taken as 3 * width.
  const int stride = kit::platform::DibStride(width);
  for (int y = 0; y < height; ++y) {
    // Turns the picture upright: with height 3, y = 0 reads source row 2 and y = 2 reads row 0.
    // The cast comes before the product so that a large offset is not computed in int.
    const std::uint8_t* src = dib + static_cast<size_t>(height - 1 - y) * stride;
    std::uint8_t* dst = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  // The null frame tells the encoder that no more input follows, so it gives out what it holds;
  // without it the receive could answer that more input is needed.
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 ||
      avcodec_send_frame(ctx.get(), nullptr) < 0 ||
      avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
    why = "the PNG encoder failed";
    return false;
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    why = "cannot write " + path;
    return false;
  }
  const bool ok = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out) ==
                  static_cast<size_t>(packet->size);
  // fclose stands first so that the file is closed after a short write too. Its result counts
  // because buffered bytes may reach the disk only here.
  if (std::fclose(out) != 0 || !ok) {
    why = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kit::tools
