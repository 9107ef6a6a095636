#include "g711_law.h"

#include <algorithm>
#include <bit>

namespace nuvadec::g726 {
namespace {

constexpr int mulaw_bias = 33;             // in 14-bit units
constexpr int mulaw_max_magnitude = 8158;  // biased value stays within 13 bits
constexpr int alaw_max_magnitude = 4095;

// Signed position of a code on the value axis. u-law has one zero level
// (both of its zero codes map to rank 0); A-law has none, so its ranks run
// -128..127 with no gaps.
int mulaw_rank(std::uint8_t code) { return (code & 0x80) ? 0xFF - code : -(0x7F - code); }
std::uint8_t mulaw_from_rank(int rank) {
  return static_cast<std::uint8_t>(rank >= 0 ? 0xFF - rank : 0x7F + rank);
}
int alaw_rank(std::uint8_t code) {
  const int t = code ^ 0x55;
  return (t & 0x80) ? (t & 0x7F) : -(t & 0x7F) - 1;
}
std::uint8_t alaw_from_rank(int rank) {
  const int t = rank >= 0 ? (0x80 | rank) : (-rank - 1);
  return static_cast<std::uint8_t>(t ^ 0x55);
}

}  // namespace

std::uint8_t mulaw_from_uniform14(int sample) {
  const int sign = sample < 0 ? 0x80 : 0x00;
  const int magnitude = std::min(sample < 0 ? -sample : sample, mulaw_max_magnitude);
  const int biased = magnitude + mulaw_bias;
  const int exponent = std::bit_width(static_cast<unsigned>(biased)) - 6;
  const int mantissa = (biased >> (exponent + 1)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int mulaw_to_uniform14(std::uint8_t code) {
  const int t = static_cast<std::uint8_t>(~code);
  const int exponent = (t >> 4) & 0x07;
  const int mantissa = t & 0x0F;
  const int magnitude = (((mantissa << 1) + mulaw_bias) << exponent) - mulaw_bias;
  return (t & 0x80) ? -magnitude : magnitude;
}

std::uint8_t alaw_from_uniform13(int sample) {
  // A-law is symmetric about -1/2: negative values fold by one's complement.
  const int sign = sample >= 0 ? 0x80 : 0x00;
  const int magnitude = std::min(sample >= 0 ? sample : -sample - 1, alaw_max_magnitude);
  const int segment = magnitude < 32 ? 0 : std::bit_width(static_cast<unsigned>(magnitude)) - 5;
  const int mantissa = segment == 0 ? magnitude >> 1 : (magnitude >> segment) & 0x0F;
  return static_cast<std::uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

int alaw_to_uniform13(std::uint8_t code) {
  const int t = code ^ 0x55;
  const int segment = (t >> 4) & 0x07;
  const int mantissa = t & 0x0F;
  const int magnitude =
      segment == 0 ? (mantissa << 1) + 1 : ((mantissa << 1) + 33) << (segment - 1);
  return (t & 0x80) ? magnitude : -magnitude;
}

std::uint8_t mulaw_step(std::uint8_t code, int direction) {
  const int rank = std::clamp(mulaw_rank(code) + (direction > 0 ? 1 : -1), -127, 127);
  return mulaw_from_rank(rank);
}

std::uint8_t alaw_step(std::uint8_t code, int direction) {
  const int rank = std::clamp(alaw_rank(code) + (direction > 0 ? 1 : -1), -128, 127);
  return alaw_from_rank(rank);
}

}  // namespace nuvadec::g726
