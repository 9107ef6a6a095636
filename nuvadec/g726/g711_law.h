// G.711 companding between 8-bit law codes and uniform PCM, at the widths
// the ADPCM core works with: 14-bit uniform for u-law, 13-bit for A-law.
// Codes are as transmitted (u-law inverted, A-law with even bits inverted).
#pragma once

#include <cstdint>

namespace nuvadec::g726 {

std::uint8_t mulaw_from_uniform14(int sample);
int mulaw_to_uniform14(std::uint8_t code);

std::uint8_t alaw_from_uniform13(int sample);
int alaw_to_uniform13(std::uint8_t code);

// The neighbouring code one quantisation step up (direction > 0) or down
// (direction < 0) in signal value, held at the ends of the range. Used by
// the decoder's synchronous coding adjustment.
std::uint8_t mulaw_step(std::uint8_t code, int direction);
std::uint8_t alaw_step(std::uint8_t code, int direction);

}  // namespace nuvadec::g726
