/*
 * Encodes a synthetic moving picture to MPEG-4 with libavcodec and measures how closely a decoded
 * picture matches its source. Each generated RGB picture is kept as the reference, converted to
 * 4:2:0 and sent to one encoder, whose packets are drained after each send and once more after the
 * flush. Reference and coded frame share an index, which the PSNR functions' callers rely on.
 * Those functions read a decoder's raw output layout directly against the RGB reference. Failures
 * while making or writing a stream are thrown as runtime_error.
 */
#include "mpeg4_test_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace nuvadec::test {
namespace {

// FFmpeg reports errors as negative codes; zero and positive results pass.
void check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string("test stream: ") + what + " failed");
}

// FFmpeg's free functions take the address of a pointer so they can null it. Here they null only
// the local copy p, as unique_ptr drops its own.
template <typename T, void (*Free)(T**)>
struct Deleter {
  void operator()(T* p) const { Free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, Deleter<AVCodecContext, avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, Deleter<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, Deleter<AVPacket, av_packet_free>>;

// Takes packets until the encoder has none ready. Needing more input, end of stream and a real
// error all end the loop alike; the frame count in make_test_stream catches a loss.
void collect(AVCodecContext* encoder, AVPacket* packet, TestStream& stream) {
  while (avcodec_receive_packet(encoder, packet) == 0) {
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    std::vector<std::uint8_t> frame;
    if (key) frame = stream.header;
    frame.insert(frame.end(), packet->data, packet->data + packet->size);
    stream.frames.push_back(std::move(frame));
    stream.key.push_back(key);
    av_packet_unref(packet);
  }
}

}  // namespace

std::vector<std::uint8_t> test_picture(int width, int height, int index) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // Red grows to the right, green downwards, blue follows a slowly moving
  // wave: every channel and both axes tell orientation apart.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(30 + 190 * x / width);
      p[1] = static_cast<std::uint8_t>(30 + 190 * y / height);
      // The wave moves 3 pixels per index, and 128 ± 80 stays within 48 to 208, so the cast cannot
      // wrap.
      p[2] = static_cast<std::uint8_t>(128 + 80 * std::sin((x + 3.0 * index) / width * 6.28 * 1.5) *
                                                 std::cos(y * 6.28 / height));
    }
  }
  return rgb;
}

TestStream make_test_stream(int width, int height, int frames, int gop, int quantizer) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) throw std::runtime_error("test stream: no MPEG-4 encoder");
  ContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 25};
  encoder->gop_size = gop;
  // Without B-frames packets leave in input order, so frames[i] belongs to source[i].
  encoder->max_b_frames = 0;
  // The global header flag puts the layer header in extradata, from where collect copies it before
  // key frames; QSCALE makes global_quality a fixed quantiser.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * quantizer;
  check(avcodec_open2(encoder.get(), codec, nullptr), "opening the encoder");

  TestStream stream;
  stream.width = width;
  stream.height = height;
  // extradata is filled by avcodec_open2, so this must follow it.
  stream.header.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);

  FramePtr picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  check(av_frame_get_buffer(picture.get(), 0), "allocating a picture");
  SwsContext* to_yuv = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height,
                                      AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  PacketPtr packet(av_packet_alloc());
  for (int i = 0; i < frames; ++i) {
    stream.source.push_back(test_picture(width, height, i));
    const std::uint8_t* src[1] = {stream.source.back().data()};
    const int src_stride[1] = {width * 3};
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    check(av_frame_make_writable(picture.get()), "making the picture writable");
    sws_scale(to_yuv, src, src_stride, 0, height, picture->data, picture->linesize);
    picture->pts = i;
    check(avcodec_send_frame(encoder.get(), picture.get()), "encoding");
    collect(encoder.get(), packet.get(), stream);
  }
  // A null frame starts draining; the encoder takes no more pictures afterwards.
  check(avcodec_send_frame(encoder.get(), nullptr), "flushing the encoder");
  collect(encoder.get(), packet.get(), stream);
  sws_freeContext(to_yuv);
  if (stream.frames.size() != static_cast<std::size_t>(frames))
    throw std::runtime_error("test stream: frames lost");
  return stream;
}

void write_elementary_stream(const TestStream& stream, const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) throw std::runtime_error("test stream: cannot write " + path);
  for (const auto& frame : stream.frames) std::fwrite(frame.data(), 1, frame.size(), file.get());
}

double dib_psnr(const std::uint8_t* dib, const std::vector<std::uint8_t>& rgb, int width,
                int height) {
  // Rounds up to a multiple of 4: width 178 gives 534 bytes of pixels and a 536-byte row.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  double error = 0;
  for (int y = 0; y < height; ++y) {
    // The picture is stored bottom row first, so source row 0 is compared with row height - 1.
    const std::uint8_t* out = dib + row * static_cast<std::size_t>(height - 1 - y);
    const std::uint8_t* in = &rgb[static_cast<std::size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Index 2 - c pairs blue, green, red with the source's red, green, blue.
        const double d = double(out[x * 3 + c]) - in[x * 3 + 2 - c];
        error += d * d;
      }
    }
  }
  const double mse = error / (static_cast<double>(width) * height * 3);
  // Identical pictures would divide by zero and count as 100 dB. A mean squared error of 65.025
  // gives 30 dB.
  return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double i420_psnr(const std::uint8_t* i420, const std::vector<std::uint8_t>& rgb, int width,
                 int height) {
  // Chroma sizes round up, so an odd width of 5 has 3 chroma samples per row.
  const int chroma_width = (width + 1) / 2;
  const std::uint8_t* u = i420 + static_cast<std::size_t>(width) * height;
  const std::uint8_t* v = u + static_cast<std::size_t>(chroma_width) * ((height + 1) / 2);
  double error = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double luma = 1.164 * (i420[static_cast<std::size_t>(y) * width + x] - 16);
      // One chroma sample serves a 2x2 block: pixels (2,4) and (3,5) both use column 1, row 2.
      const std::size_t c = static_cast<std::size_t>(y / 2) * chroma_width + x / 2;
      const double cb = u[c] - 128.0, cr = v[c] - 128.0;
      const double out[3] = {luma + 1.596 * cr, luma - 0.392 * cb - 0.813 * cr, luma + 2.017 * cb};
      const std::uint8_t* in = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int k = 0; k < 3; ++k) {
        // Limited-range input can convert to values outside 0 to 255, which are clamped as a
        // display would before comparing.
        const double d = std::clamp(out[k], 0.0, 255.0) - in[k];
        error += d * d;
      }
    }
  }
  const double mse = error / (static_cast<double>(width) * height * 3);
  return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace nuvadec::test
