// The floor of a snapshot: ffmpeg's way of making a scaled JPEG of one
// picture (`ffmpeg -i frame.m4v -vf scale=W:-2 -frames:v 1 out.jpg`) through
// the same libraries in a loop, without the program's start: libavcodec
// decodes the key frame, libswscale scales it (bicubic, ffmpeg's default)
// and libavcodec's mjpeg encoder compresses it. Decoder, scaler and encoder
// are kept from one picture to the next, as a loop of ffmpeg's would not.
//
//   snapshot_floor FRAME.m4v WIDTH RATE SECONDS
//
// Makes RATE pictures a second for SECONDS and prints one JSON line: the
// pictures made, its CPU seconds, and each picture's time (p50, p99, ms).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Fail(const char* why) {
  std::fprintf(stderr, "snapshot_floor: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Fail("usage: snapshot_floor FRAME.m4v WIDTH RATE SECONDS");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> frame(std::istreambuf_iterator<char>(in), {});
  const int out_width = std::stoi(argv[2]);
  const double rate = std::stod(argv[3]);
  const double seconds = std::stod(argv[4]);
  if (frame.empty()) return Fail("no frame to decode");
  frame.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

  const AVCodec* mpeg4 = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* decoder = avcodec_alloc_context3(mpeg4);
  decoder->thread_count = 1;
  if (avcodec_open2(decoder, mpeg4, nullptr) < 0) return Fail("cannot open the decoder");
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  AVFrame* scaled = av_frame_alloc();
  AVCodecContext* encoder = nullptr;
  SwsContext* scaler = nullptr;

  std::vector<double> times;
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = std::chrono::steady_clock::now();
  auto due = start;
  const double cpu_before = CpuSeconds();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    std::this_thread::sleep_until(due);
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    const auto began = std::chrono::steady_clock::now();
    packet->data = frame.data();
    packet->size = static_cast<int>(frame.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(decoder, packet) < 0) return Fail("the frame does not decode");
    if (avcodec_receive_frame(decoder, picture) < 0) return Fail("no picture");
    const int w = out_width;
    const int h = (picture->height * w / picture->width + 1) & ~1;
    if (encoder == nullptr) {
      scaler = sws_getContext(picture->width, picture->height, AV_PIX_FMT_YUV420P, w, h,
                              AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      scaled->format = AV_PIX_FMT_YUVJ420P;
      scaled->width = w;
      scaled->height = h;
      av_frame_get_buffer(scaled, 0);
      encoder = avcodec_alloc_context3(mjpeg);
      encoder->width = w;
      encoder->height = h;
      encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
      encoder->time_base = {1, 25};
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * 3;
      if (avcodec_open2(encoder, mjpeg, nullptr) < 0) return Fail("cannot open the encoder");
    }
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, scaled->data,
              scaled->linesize);
    scaled->quality = encoder->global_quality;
    if (avcodec_send_frame(encoder, scaled) < 0) return Fail("the picture does not encode");
    AVPacket* jpeg = av_packet_alloc();
    if (avcodec_receive_packet(encoder, jpeg) < 0) return Fail("no JPEG");
    av_packet_free(&jpeg);
    av_frame_unref(picture);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count());
  }
  const double cpu = CpuSeconds() - cpu_before;
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))];
  };
  std::printf("{\"pictures\": %zu, \"cpu_seconds\": %.4f, \"p50_ms\": %.3f, \"p99_ms\": %.3f}\n",
              times.size(), cpu, at(0.5), at(0.99));
  sws_freeContext(scaler);
  avcodec_free_context(&encoder);
  avcodec_free_context(&decoder);
  av_frame_free(&picture);
  av_frame_free(&scaled);
  av_packet_free(&packet);
  return 0;
}
