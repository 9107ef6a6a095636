#pragma once
// One H.264 encoder for one picture size: libx264 through libavcodec in
// software, or h264_vaapi where a VA-API device opens. Low latency: no
// B-frames, no look-ahead, zero-latency tuning, one picture in, one access
// unit out. Output is Annex B; every IDR carries its SPS and PPS in front,
// so that a consumer may start at any IDR.
#include <cstdint>
#include <functional>
#include <string>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kit::gateway {

enum class H264Hardware { Auto, Software, Vaapi };

struct H264EncoderSettings {
  std::string preset = "ultrafast";
  std::string profile = "baseline";
  int kbit = 0;  // 0: KbitForSize
  H264Hardware hardware = H264Hardware::Auto;
  std::string device = "/dev/dri/renderD128";
};

// The default bit rate for a picture size: about 0.2 bit per pixel at 25
// frames a second (2 Mbit/s at 704x576, 500 kbit/s at 352x288), at least 128.
int KbitForSize(int width, int height);

struct EncodedUnit {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool key = false;  // an IDR, SPS and PPS in front
  std::int64_t pts_us = 0;
};

class H264Encoder {
 public:
  H264Encoder() = default;
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Opens for pictures of width x height (YUV 4:2:0); false with `why`.
  // VA-API is tried first unless the settings say software; a device that
  // does not open falls back to libx264 (`why` then tells, and true).
  bool Open(int width, int height, const H264EncoderSettings& settings, std::string& why);
  void Close();
  bool is_open() const { return context_ != nullptr; }
  // "libx264" or "h264_vaapi".
  const std::string& codec_name() const { return codec_name_; }
  int kbit() const { return kbit_; }

  // Encodes one picture (an IDR when `idr`), with its time in
  // microseconds, increasing; `out` hears each access unit. False when the
  // encoder failed.
  bool Encode(const AVFrame& picture, bool idr, std::int64_t pts_us,
              const std::function<void(const EncodedUnit&)>& out);

 private:
  bool OpenSoftware(int width, int height, const H264EncoderSettings& settings, std::string& why);
  bool OpenVaapi(int width, int height, const H264EncoderSettings& settings, std::string& why);
  const AVFrame* Upload(const AVFrame& picture);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* staged_ = nullptr;  // the picture as the encoder takes it
  AVBufferRef* device_ = nullptr;
  AVFrame* nv12_ = nullptr;  // VA-API: the picture converted before upload
  SwsContext* convert_ = nullptr;
  std::string codec_name_;
  int kbit_ = 0;
  std::int64_t last_pts_ = INT64_MIN;
};

}  // namespace kit::gateway
