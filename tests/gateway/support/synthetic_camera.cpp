/*
 * Encodes one key interval of moving bands up front and replays it in a loop, so a test gets real
 * frames without end for one short encode. The constructor fills the stream description and the
 * encoded blocks; StartStream hands over the former, SendFrames the latter, through NextFrame and
 * in the caller's thread.
 */
#include "synthetic_camera.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "emulator/video_encoder.h"

namespace kit::gateway::test {

SyntheticCamera::SyntheticCamera(std::string name, int width, int height, int fps, int key_interval)
    : name_(std::move(name)), fps_(fps) {
  emulator::VideoEncoder encoder;
  emulator::VideoEncoderConfig config;
  config.width = width;
  config.height = height;
  config.frame_rate = fps;
  config.key_interval = key_interval;
  config.bit_rate = 200000;
  encoder.Open(config);
  stream_.width = width;
  stream_.height = height;
  stream_.config.assign(encoder.headers().begin(), encoder.headers().end());
  for (int i = 0; i < key_interval; ++i) {
    AVFrame* picture = encoder.NextPicture();
    // Bands that move from frame to frame, so that every frame differs.
    for (int y = 0; y < picture->height; ++y)
      std::memset(picture->data[0] + y * picture->linesize[0], (y + i * 8) & 0xFF, picture->width);
    std::string out;
    bool key = false;
    encoder.Encode(i, i == 0, out, key);
    auto block = std::make_shared<FrameBlock>();
    if (i == 0) block->assign(stream_.config.begin(), stream_.config.end());
    block->insert(block->end(), out.begin(), out.end());
    gop_.push_back(std::move(block));
  }
}

void SyntheticCamera::StartStream(CameraListener& listener) const {
  listener.OnStreamStarted(name_, stream_);
}

VideoFrame SyntheticCamera::NextFrame() {
  // Block 0 is the key frame. With an interval of 10, index 22 takes block 2 and index 30 is a key
  // frame again.
  const auto at = static_cast<std::size_t>(index_ % static_cast<long>(gop_.size()));
  VideoFrame frame;
  frame.block = gop_[at];
  // Points into a block that gop_ also holds, so the bytes outlive a reset of frame.block.
  frame.data = frame.block->data();
  frame.size = frame.block->size();
  frame.key = at == 0;
  frame.receive_us = now_us_;
  ++index_;
  // Whole microseconds: 100000 at 10 fps, 33333 at 30.
  now_us_ += 1'000'000 / fps_;
  return frame;
}

void SyntheticCamera::SendFrames(CameraListener& listener, int count) {
  for (int i = 0; i < count; ++i) listener.OnVideoFrame(name_, NextFrame());
}

}  // namespace kit::gateway::test
