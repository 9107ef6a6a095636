#pragma once
// libavcodec's MPEG-4 Part 2 encoder, set up the way the device's stream
// needs it: no B-frames, headers out of band (they travel in the stream
// description), a rate buffer that keeps every frame well under the client's
// 65536-byte frame limit, and key frames only where asked for.
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace emulator {

struct VideoEncoderConfig {
  int width = 352;
  int height = 288;
  int frame_rate = 30;    // 1..30
  int key_interval = 30;  // frames from one key frame to the next
  long bit_rate = 1000000;
};

class VideoEncoder {
 public:
  VideoEncoder();
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Throws std::runtime_error when libavcodec refuses the settings.
  void Open(const VideoEncoderConfig& config);
  const VideoEncoderConfig& config() const { return config_; }
  // The video object layer header: what the stream description carries.
  const std::string& headers() const { return headers_; }

  // The picture of the configured size to draw the next frame into.
  AVFrame* NextPicture();
  // Encodes picture() as frame number `index`; `force_key` asks for a key frame.
  void Encode(long index, bool force_key, std::string& out, bool& key);

 private:
  void Close();

  VideoEncoderConfig config_;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::string headers_;
};

// Every frame rate shares one time base, so the headers do not change when
// only the frame rate does.
inline constexpr int kTimeBaseHz = 30;

}  // namespace emulator
