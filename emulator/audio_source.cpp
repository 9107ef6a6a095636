/*
 * Synthesizes 16-bit samples at 8000 Hz and, where the G.726 encoder is built in, codes them one
 * payload at a time. The constructor fixes the payload length; NextPcm then carries the sample
 * counter and the phase from call to call, so consecutive payloads join without a break.
 */
#include "emulator/audio_source.h"

#include <cmath>

#ifdef EMULATOR_HAVE_G726
#include "g726_codec.h"
#endif

namespace emulator {
namespace {

constexpr int kSampleRate = 8000;
constexpr size_t kMaxPayloadBytes = 1024;
constexpr int kCodewordsPerGroup[4] = {16, 10, 8, 6};
constexpr double kPi = 3.14159265358979323846;

}  // namespace

AudioSource::AudioSource(int law, int rate, int payload_ms, int start_ms)
    : law_(law),
      rate_(rate < 0 || rate > 3 ? 2 : rate),
      start_sample_(static_cast<uint64_t>(start_ms % 1000) * kSampleRate / 1000) {
  int per_group = kCodewordsPerGroup[rate_];
  // 40 ms at rate 2 is 320 samples, or 40 groups of 8 codewords; the limits below keep 1 to 256
  // groups of 4 bytes.
  long groups = static_cast<long>(payload_ms) * kSampleRate / 1000 / per_group;
  long max_groups = static_cast<long>(kMaxPayloadBytes / 4);
  if (groups < 1) groups = 1;
  if (groups > max_groups) groups = max_groups;
  samples_per_payload_ = static_cast<int>(groups * per_group);
}

bool AudioSource::available() {
#ifdef EMULATOR_HAVE_G726
  return true;
#else
  return false;
#endif
}

std::vector<int16_t> AudioSource::NextPcm() {
  std::vector<int16_t> pcm(static_cast<size_t>(samples_per_payload_));
  for (int16_t& out : pcm) {
    int in_second = static_cast<int>((sample_ + start_sample_) % kSampleRate);
    bool beep = in_second < kSampleRate / 10;
    double frequency = beep ? 1000.0 : 300.0 + 1200.0 * in_second / kSampleRate;
    double amplitude = beep ? 12000.0 : 2500.0;
    // Adding up the phase, instead of deriving it from the sample number, keeps the wave
    // continuous where the frequency changes.
    phase_ += 2 * kPi * frequency / kSampleRate;
    if (phase_ > 2 * kPi) phase_ -= 2 * kPi;
    out = static_cast<int16_t>(amplitude * std::sin(phase_));
    ++sample_;
  }
  return pcm;
}

std::string AudioSource::NextPayload() {
  std::vector<int16_t> pcm = NextPcm();
#ifdef EMULATOR_HAVE_G726
  namespace g = nuvadec::g726;
  std::vector<std::uint8_t> coded = g::encode_payload(
      pcm.data(), pcm.size(), static_cast<g::Law>(law_ ? 1 : 0), static_cast<g::Rate>(rate_));
  return std::string(coded.begin(), coded.end());
#else
  (void)law_;
  return {};
#endif
}

}  // namespace emulator
