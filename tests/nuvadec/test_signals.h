// Deterministic test signals and a signal-to-noise measure for the audio
// codec tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace nuvadec::test {

// A sine tone at 8000 samples per second.
inline std::vector<std::int16_t> tone(std::size_t samples, double hz, double amplitude) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000)));
  }
  return out;
}

// A voiced, speech-like signal: a glottal-like harmonic series on a slowly
// gliding pitch, shaped by two formant-like resonances and a syllable-rate
// envelope, with a little noise.
inline std::vector<std::int16_t> speech_like(std::size_t samples, double peak = 12000) {
  std::vector<double> raw(samples);
  double phase = 0;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 8000;
    const double pitch = 120 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * pitch / 8000;
    double voiced = 0;
    for (int h = 1; h <= 25 && h * pitch < 3800; ++h) {
      const double f = h * pitch;
      const double formants = 1.0 / (1 + std::pow((f - 700) / 150, 2)) +
                              0.6 / (1 + std::pow((f - 1800) / 250, 2)) + 0.05;
      voiced += formants / h * std::sin(h * phase);
    }
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
    const double envelope = 0.2 + 0.8 * std::pow(std::sin(std::numbers::pi * 4 * t), 2);
    raw[i] = envelope * voiced + hiss;
  }
  double max = 1e-9;
  for (double v : raw) max = std::max(max, std::abs(v));
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(raw[i] / max * peak));
  return out;
}

// Signal-to-noise ratio in dB of `decoded` against `original`, skipping the
// first `settle` samples while the coder adapts.
inline double snr_db(const std::vector<std::int16_t>& original,
                     const std::vector<std::int16_t>& decoded, std::size_t settle = 0) {
  double signal = 0, noise = 0;
  for (std::size_t i = settle; i < original.size() && i < decoded.size(); ++i) {
    const double s = original[i], d = decoded[i] - s;
    signal += s * s;
    noise += d * d;
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

}  // namespace nuvadec::test
