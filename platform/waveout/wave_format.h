#pragma once
// The 18-byte PCM wave format header shared by wave output and AVI files.
#include <cstdint>

namespace kit::platform {

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

#pragma pack(push, 2)
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// A PCM header for the given layout, with the derived sizes filled in (a
// frame holds one sample of every channel).
constexpr WAVEFORMATEX pcm_wave_format(int channels, int sample_rate, int bits) {
  const int bytes = bits / 8;
  return WAVEFORMATEX{WAVE_FORMAT_PCM,
                      static_cast<std::uint16_t>(channels),
                      static_cast<std::uint32_t>(sample_rate),
                      static_cast<std::uint32_t>(bytes * channels * sample_rate),
                      static_cast<std::uint16_t>(bytes * channels),
                      static_cast<std::uint16_t>(bits),
                      0};
}

}  // namespace kit::platform
