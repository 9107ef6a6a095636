#include "camera/media_sink.h"

#include "camera/camera_supervisor.h"

namespace kit::gateway {
namespace {

// The configuration ends where the first group-of-pictures header (00 00 01
// B3) or picture (00 00 01 B6) starts: those change from key frame to key
// frame and belong to no decoder configuration or SDP.
std::size_t ConfigLength(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
      return i;
  return size;
}

}  // namespace

void MediaSink::OnStreamStarted(const ZelVSStreamDescription& d) {
  CameraStream stream;
  stream.width = d.width;
  stream.height = d.height;
  stream.audio_law = static_cast<int>(d.audio_format);
  stream.audio_bit_rate = static_cast<int>(d.audio_bit_rate);
  if (d.config != nullptr && d.config_size > 0)
    stream.config.assign(
        d.config, d.config + ConfigLength(d.config, static_cast<std::size_t>(d.config_size)));
  camera_.HandleStreamStarted(std::move(stream));
}

void MediaSink::OnVideoFrame(const ZelVSMediaFrame& f) {
  VideoFrame frame;
  const std::size_t size = f.size > 0 ? static_cast<std::size_t>(f.size) : 0;
  // The one copy of the frame: every part shares this block.
  frame.block = std::make_shared<const FrameBlock>(f.data, f.data + size);
  frame.data = frame.block->data();
  frame.size = size;
  frame.key = f.key;
  frame.receive_us = f.receive_time_us;
  frame.device_timestamp = f.has_device_time ? f.device_time_us : -1;
  camera_.HandleVideoFrame(frame);
}

void MediaSink::OnAudioPayload(const ZelVSMediaFrame& f) {
  AudioPayload payload;
  payload.data = f.data;
  payload.size = f.size > 0 ? static_cast<std::size_t>(f.size) : 0;
  payload.receive_us = f.receive_time_us;
  camera_.HandleAudioPayload(payload);
}

void MediaSink::OnStreamStopped(short code) { camera_.HandleStreamStopped(code); }

}  // namespace kit::gateway
