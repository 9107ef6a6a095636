/*
 * Encodes YUV 4:2:0 pictures of one size into H.264 through libavcodec, on a VA-API device or in
 * software with libx264. Open picks the encoder and builds its context; Encode then passes each
 * picture through Upload into staged_, sends it and hands the resulting packets to a callback. A
 * null device_ is what marks the software path, so a failed VA-API attempt is torn down completely
 * before libx264 is tried. Nothing here locks, so calls on one object must not overlap.
 */
#include "camera/h264_encoder.h"

#include <algorithm>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kit::gateway {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The fields both encoders share: size, rate control, no B-frames.
void SetCommon(AVCodecContext& c, int width, int height, int kbit) {
  // AV_CODEC_FLAG_GLOBAL_HEADER stays unset: with it the SPS and PPS would go to the context's
  // extradata instead of in front of the IDRs.
  c.width = width;
  c.height = height;
  // Ticks are microseconds, so Encode's pts_us goes in and comes out unscaled; the frame rate
  // below is only nominal.
  c.time_base = {1, 1000000};
  c.framerate = {25, 1};
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  c.max_b_frames = 0;
  // An IDR at least every 10 s even when the device's key frames are
  // rarer; the device's own key frames force one each.
  c.gop_size = 250;
  c.bit_rate = static_cast<int64_t>(kbit) * 1000;
  // The peak equals the average, so a large picture can only draw on the buffer below.
  c.rc_max_rate = c.bit_rate;
  c.rc_buffer_size = static_cast<int>(c.bit_rate);  // one second of buffer
  // One thread per camera: many cameras encode side by side, and frame
  // threads would each hold a picture back.
  c.thread_count = 1;
}

}  // namespace

int KbitForSize(int width, int height) {
  // 0.2 bit times 25 frames is 5 bits a second per pixel, and 1000 makes it kbit: 704x576 gives
  // 2027, 352x288 gives 506, and 176x144 gives 126, which is raised to 128.
  const long kbit = static_cast<long>(width) * height * 5 / 1000;
  return static_cast<int>(std::max(128L, kbit));
}

H264Encoder::~H264Encoder() { Close(); }

// Works on a half-opened object too, since these free functions accept null. All but
// sws_freeContext also null the pointer they are given, hence the assignment for convert_.
// Resetting last_pts_ lets the next stream start at an earlier time.
void H264Encoder::Close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&staged_);
  av_frame_free(&nv12_);
  av_buffer_unref(&device_);
  sws_freeContext(convert_);
  convert_ = nullptr;
  codec_name_.clear();
  last_pts_ = INT64_MIN;
}

bool H264Encoder::Open(int width, int height, const H264EncoderSettings& settings,
                       std::string& why) {
  Close();
  kbit_ = settings.kbit > 0 ? settings.kbit : KbitForSize(width, height);
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) {
    why = "out of memory";
    return false;
  }
  // Auto and Vaapi both try the device when its node is readable and writable. When it is not,
  // Auto goes on to software silently, while Vaapi leaves a note in `why`.
  if (settings.hardware != H264Hardware::Software &&
      access(settings.device.c_str(), R_OK | W_OK) == 0) {
    std::string vaapi_why;
    if (OpenVaapi(width, height, settings, vaapi_why)) return true;
    why = "VA-API (" + settings.device + "): " + vaapi_why + "; encoding in software";
    Close();
    packet_ = av_packet_alloc();
  } else if (settings.hardware == H264Hardware::Vaapi) {
    why = "VA-API device " + settings.device + " cannot be opened; encoding in software";
  }
  // Kept apart from `why`, so that a note on the fallback survives when software opens.
  std::string software_why;
  if (OpenSoftware(width, height, settings, software_why)) return true;
  why = software_why;
  Close();
  return false;
}

bool H264Encoder::OpenSoftware(int width, int height, const H264EncoderSettings& settings,
                               std::string& why) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    why = "libavcodec has no libx264 encoder";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) {
    why = "out of memory";
    return false;
  }
  SetCommon(*context_, width, height, kbit_);
  // Level 3.1 takes 704x576 at 25 frames a second and more: what browsers
  // offer by default (42e01f).
  context_->level = 31;
  // Private options are read by avcodec_open2, so they must be set before it.
  av_opt_set(context_->priv_data, "preset", settings.preset.c_str(), 0);
  av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context_->priv_data, "profile", settings.profile.c_str(), 0);
  // A forced key frame is an IDR, where a new consumer can start.
  av_opt_set(context_->priv_data, "forced-idr", "1", 0);
  const int opened = avcodec_open2(context_, codec, nullptr);
  if (opened < 0) {
    why = "libx264 does not open: " + AvError(opened);
    return false;
  }
  staged_ = av_frame_alloc();
  codec_name_ = "libx264";
  return staged_ != nullptr;
}

bool H264Encoder::OpenVaapi(int width, int height, const H264EncoderSettings& settings,
                            std::string& why) {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (codec == nullptr) {
    why = "libavcodec has no h264_vaapi encoder";
    return false;
  }
  int result =
      av_hwdevice_ctx_create(&device_, AV_HWDEVICE_TYPE_VAAPI, settings.device.c_str(), nullptr, 0);
  if (result < 0) {
    why = AvError(result);
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) {
    why = "out of memory";
    return false;
  }
  SetCommon(*context_, width, height, kbit_);
  // Replaces the format from SetCommon: this encoder takes GPU surfaces, whose pixels are NV12 as
  // sw_format says below.
  context_->pix_fmt = AV_PIX_FMT_VAAPI;
  // Every name but "main" ends up as constrained baseline, "high" included.
  context_->profile =
      settings.profile == "main" ? FF_PROFILE_H264_MAIN : FF_PROFILE_H264_CONSTRAINED_BASELINE;
  context_->level = 31;
  // One picture in flight: the lowest latency the driver gives.
  av_opt_set_int(context_->priv_data, "async_depth", 1, 0);
  AVBufferRef* frames = av_hwframe_ctx_alloc(device_);
  if (frames == nullptr) {
    why = "out of memory";
    return false;
  }
  auto* frames_context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  frames_context->format = AV_PIX_FMT_VAAPI;
  frames_context->sw_format = AV_PIX_FMT_NV12;
  frames_context->width = width;
  frames_context->height = height;
  frames_context->initial_pool_size = 4;
  result = av_hwframe_ctx_init(frames);
  // The context takes its own reference, so the local one is dropped on success and failure alike.
  // It must be in place before avcodec_open2, which needs the surface format.
  if (result >= 0) context_->hw_frames_ctx = av_buffer_ref(frames);
  av_buffer_unref(&frames);
  if (result < 0) {
    why = "no VA-API frames: " + AvError(result);
    return false;
  }
  result = avcodec_open2(context_, codec, nullptr);
  if (result < 0) {
    why = "h264_vaapi does not open: " + AvError(result);
    return false;
  }
  staged_ = av_frame_alloc();
  nv12_ = av_frame_alloc();
  if (staged_ == nullptr || nv12_ == nullptr) {
    why = "out of memory";
    return false;
  }
  nv12_->format = AV_PIX_FMT_NV12;
  nv12_->width = width;
  nv12_->height = height;
  if (av_frame_get_buffer(nv12_, 0) < 0) {
    why = "out of memory";
    return false;
  }
  // Both sides have the same size and only the chroma layout changes, from two planes to one
  // interleaved, so the cheapest scaler is enough.
  convert_ = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_NV12,
                            SWS_POINT, nullptr, nullptr, nullptr);
  codec_name_ = "h264_vaapi";
  return convert_ != nullptr;
}

// Fills staged_ with the picture in the form the encoder takes, null on failure. In software that
// is a new reference to the picture; with VA-API the pixels are converted into nv12_ and copied to
// a surface from the pool. The unref first lets go of the previous picture's buffer or surface.
const AVFrame* H264Encoder::Upload(const AVFrame& picture) {
  av_frame_unref(staged_);
  if (device_ == nullptr) {
    if (av_frame_ref(staged_, &picture) < 0) return nullptr;
    return staged_;
  }
  // Gives nv12_ a fresh buffer if something still holds a reference to the old one.
  if (av_frame_make_writable(nv12_) < 0) return nullptr;
  sws_scale(convert_, picture.data, picture.linesize, 0, picture.height, nv12_->data,
            nv12_->linesize);
  if (av_hwframe_get_buffer(context_->hw_frames_ctx, staged_, 0) < 0) return nullptr;
  if (av_hwframe_transfer_data(staged_, nv12_, 0) < 0) return nullptr;
  return staged_;
}

bool H264Encoder::Encode(const AVFrame& picture, bool idr, std::int64_t pts_us,
                         const std::function<void(const EncodedUnit&)>& out) {
  if (context_ == nullptr) return false;
  if (picture.width != context_->width || picture.height != context_->height) return false;
  const AVFrame* staged = Upload(picture);
  if (staged == nullptr) return false;
  // The same frame Upload returned, but writable: time and type are set on it, never on the
  // caller's picture.
  AVFrame* frame = staged_;
  // Times must rise; a clock step or two pictures in one microsecond must
  // not stop the encoder.
  if (pts_us <= last_pts_) pts_us = last_pts_ + 1;
  // After 5000, a picture timed 4990 is sent as 5001.
  last_pts_ = pts_us;
  frame->pts = pts_us;
  frame->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame->key_frame = idr ? 1 : 0;
  if (avcodec_send_frame(context_, frame) < 0) return false;
  while (true) {
    const int received = avcodec_receive_packet(context_, packet_);
    // EAGAIN is the normal end: the encoder wants the next picture. Draining up to here keeps the
    // next send from being refused.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return false;
    EncodedUnit unit;
    unit.data = packet_->data;
    unit.size = static_cast<std::size_t>(packet_->size);
    unit.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    unit.pts_us = packet_->pts;
    // The unit points into packet_, which is released right after, so the callback must copy what
    // it keeps.
    out(unit);
    av_packet_unref(packet_);
  }
  return true;
}

}  // namespace kit::gateway
