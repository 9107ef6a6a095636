/*
 * Adapts the control's player to the sound output interface, passing every call and its result
 * straight through.
 */
#include "control/audio_output.h"

#include <new>

#include "control/audio_player.h"

namespace vistrel {
namespace {

class AudioPlayerOutput final : public AudioOutput {
 public:
  bool Open(int channels, int sample_rate, int bits_per_sample) override {
    return player_.Open(channels, sample_rate, bits_per_sample);
  }
  bool Play(int kind, const void* data, int length, int sample_rate) override {
    return player_.Play(kind, data, length, sample_rate);
  }

 private:
  AudioPlayer player_;
};

}  // namespace

// Null when memory runs out, because the nothrow form of new returns null there, so callers must
// check.
std::unique_ptr<AudioOutput> MakeAudioPlayerOutput() {
  return std::unique_ptr<AudioOutput>(new (std::nothrow) AudioPlayerOutput);
}

}  // namespace vistrel
