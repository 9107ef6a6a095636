/*
 * Converts the control's media callbacks into vsgate's own types and passes each on to the
 * camera's supervisor within the same call. A stream start also stores the sound's law and rate,
 * which later audio payloads are stamped with, so it has to come before them. No lock guards these
 * two fields.
 */
#include "camera/media_sink.h"

#include "camera/camera_supervisor.h"

namespace kit::gateway {

void MediaSink::OnStreamStarted(const ZelVSStreamDescription& d) {
  CameraStream stream;
  stream.width = d.width;
  stream.height = d.height;
  stream.audio_law = static_cast<int>(d.audio_format);
  stream.audio_bit_rate = static_cast<int>(d.audio_bit_rate);
  audio_law_ = stream.audio_law;
  audio_bit_rate_ = stream.audio_bit_rate;
  // Exactly the headers every key frame starts with (vistrel_media.h).
  if (d.config != nullptr && d.config_size > 0)
    stream.config.assign(d.config, d.config + d.config_size);
  camera_.HandleStreamStarted(std::move(stream));
}

void MediaSink::OnVideoFrame(const ZelVSMediaFrame& f) {
  VideoFrame frame;
  // A negative size counts as empty; cast directly, it would become a huge length.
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
  // Unlike video, sound is not copied: the pointer holds only during this call.
  payload.data = f.data;
  payload.size = f.size > 0 ? static_cast<std::size_t>(f.size) : 0;
  payload.receive_us = f.receive_time_us;
  payload.audio_law = audio_law_;
  payload.audio_bit_rate = audio_bit_rate_;
  camera_.HandleAudioPayload(payload);
}

void MediaSink::OnStreamStopped(short code) { camera_.HandleStreamStopped(code); }

}  // namespace kit::gateway
