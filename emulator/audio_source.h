#pragma once
// The stream's sound: a beep at the start of every second of the picture's
// clock over a quiet rising sweep, so that sound and picture can be matched
// by eye in a waveform, coded with G.726 into payloads of whole groups.
#include <cstdint>
#include <string>
#include <vector>

namespace emulator {

class AudioSource {
 public:
  // law 0 A-law / 1 u-law, rate 0..3 (16..40 kbit/s); a payload holds about
  // payload_ms of sound, never more than 1024 bytes. The sound starts
  // start_ms into a second of the picture's clock, so the beeps fall on the
  // clock's full seconds.
  AudioSource(int law, int rate, int payload_ms, int start_ms = 0);

  int samples_per_payload() const { return samples_per_payload_; }
  uint64_t samples_made() const { return sample_; }
  // The next payload; empty when this build has no G.726 encoder.
  std::string NextPayload();

  static bool available();

 private:
  std::vector<int16_t> NextPcm();

  int law_, rate_;
  int samples_per_payload_;
  uint64_t sample_ = 0;
  uint64_t start_sample_ = 0;
  double phase_ = 0;
};

}  // namespace emulator
