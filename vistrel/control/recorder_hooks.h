#pragma once
// The points at which the fetch thread hands its frames to the recorder.
// The recorder decides what to write (requests, the key-frame gate, the
// set-up of each stream) and raises its own error codes.
#include <cstdint>

namespace vistrel {

class RecorderHooks {
 public:
  // When a fetch thread starts: a new thread's life begins.
  virtual void OnFetchThreadStart() = 0;
  // First thing on every tick (a requested close runs here).
  virtual void OnTick() = 0;
  // A file is open or a close is pending: the fetch thread keeps its tick
  // even while it takes frames as they arrive, so that the close and the
  // flush of the sizes are not held up by a quiet stream.
  virtual bool NeedsTicks() = 0;
  // On every tick without a safe connection.
  virtual void OnConnectionLost() = 0;
  // Every video frame fetched, unless the ring refused it although it
  // seemed to fit. width, height: the picture size just taken from it.
  virtual void OnVideoFrame(const void* frame, int length, bool key, int width, int height) = 0;
  // Whether audio is being recorded: audio is decoded for the recorder only
  // then.
  virtual bool WantsAudio() = 0;
  // Every audio frame, after decoding: the PCM block and the payload's size.
  virtual void OnAudioFrame(const void* pcm, int pcm_length, int encoded_length, int sample_rate,
                            bool key) = 0;

 protected:
  ~RecorderHooks() = default;
};

}  // namespace vistrel
