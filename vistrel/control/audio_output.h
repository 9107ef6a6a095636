#pragma once
// The sound output as the fetch thread uses it: opened on the first audio
// frame, then handed every decoded PCM block. The control's AudioPlayer
// stands behind it; tests put their own in its place.
#include <memory>

namespace vistrel {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual bool Open(int channels, int sample_rate, int bits_per_sample) = 0;
  virtual bool Play(int kind, const void* data, int length, int sample_rate) = 0;
};

// The control's player on the default wave output device, not yet opened.
std::unique_ptr<AudioOutput> MakeAudioPlayerOutput();

}  // namespace vistrel
