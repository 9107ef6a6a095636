#include "emulator/video_encoder.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace emulator {
namespace {

// The rate buffer bounds every frame to bufsize / 8 bytes (62500), inside the
// client's 65536-byte frame buffer; the encoder re-codes a frame with a
// coarser quantiser rather than overflow it.
constexpr int kRateBufferBits = 500000;
constexpr long kPeakRate = 4000000;

void Check(int result, const char* what) {
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    throw std::runtime_error(std::string("video encoder: ") + what + ": " + text);
  }
}

}  // namespace

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() { Close(); }

void VideoEncoder::Close() {
  avcodec_free_context(&context_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
}

void VideoEncoder::Open(const VideoEncoderConfig& config) {
  Close();
  config_ = config;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) throw std::runtime_error("video encoder: libavcodec has no MPEG-4 encoder");
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  picture_ = av_frame_alloc();
  if (!context_ || !packet_ || !picture_) throw std::runtime_error("video encoder: out of memory");

  int fps = config.frame_rate < 1             ? 1
            : config.frame_rate > kTimeBaseHz ? kTimeBaseHz
                                              : config.frame_rate;
  context_->width = config.width;
  context_->height = config.height;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  context_->time_base = AVRational{1, kTimeBaseHz};
  context_->framerate = AVRational{fps, 1};
  context_->gop_size = config.key_interval < 1 ? 1 : config.key_interval;
  context_->max_b_frames = 0;
  context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
  context_->thread_count = 1;
  // The rate control reckons per tick of the time base; scale the target so
  // that a lower frame rate still gets its bits per second.
  long rate = config.bit_rate * kTimeBaseHz / fps;
  context_->bit_rate = rate;
  // A generous peak rate: the buffer, not the peak, bounds the frames, and a
  // low peak would make key frames underflow the buffer.
  context_->rc_max_rate = rate * 2 > kPeakRate ? rate * 2 : kPeakRate;
  context_->rc_buffer_size = kRateBufferBits;
  context_->rc_initial_buffer_occupancy = kRateBufferBits * 3 / 4;
  context_->qmin = 2;
  context_->qmax = 31;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "sc_threshold", "1000000000", 0);  // no key frames on scene changes
  int opened = avcodec_open2(context_, codec, &opts);
  av_dict_free(&opts);
  Check(opened, "open");
  headers_.assign(reinterpret_cast<const char*>(context_->extradata),
                  static_cast<size_t>(context_->extradata_size));

  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = config.width;
  picture_->height = config.height;
  Check(av_frame_get_buffer(picture_, 0), "picture");
}

AVFrame* VideoEncoder::NextPicture() {
  Check(av_frame_make_writable(picture_), "picture");
  return picture_;
}

void VideoEncoder::Encode(long index, bool force_key, std::string& out, bool& key) {
  out.clear();
  key = false;
  int fps = context_->framerate.num;
  picture_->pts = index * kTimeBaseHz / fps;
  picture_->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  Check(avcodec_send_frame(context_, picture_), "send");
  int got = avcodec_receive_packet(context_, packet_);
  if (got == AVERROR(EAGAIN)) return;
  Check(got, "receive");
  out.assign(reinterpret_cast<const char*>(packet_->data), static_cast<size_t>(packet_->size));
  key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(packet_);
}

}  // namespace emulator
