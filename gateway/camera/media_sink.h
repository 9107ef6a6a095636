#pragma once
// The control's media extension, as one camera's supervisor hears it: every
// stream start, compressed frame, audio payload and stream end, passed on
// in vsgate's own types.
#include "host/media_tap.h"

namespace kit::gateway {

class CameraSupervisor;

class MediaSink final : public IZelVSMediaSink {
 public:
  explicit MediaSink(CameraSupervisor& camera) : camera_(camera) {}

  void OnStreamStarted(const ZelVSStreamDescription& description) override;
  void OnVideoFrame(const ZelVSMediaFrame& frame) override;
  void OnAudioPayload(const ZelVSMediaFrame& payload) override;
  void OnStreamStopped(short code) override;

 private:
  CameraSupervisor& camera_;
  int audio_law_ = 0;  // the current stream's, for its payloads
  int audio_bit_rate_ = 0;
};

}  // namespace kit::gateway
