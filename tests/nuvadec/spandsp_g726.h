// spandsp's G.726 as the reference the codec is checked and measured
// against: one payload from the reset state, one codeword per byte in and
// out (the device's group packing is not one of spandsp's), laws through
// spandsp's own G.711.
#pragma once

#include <cmath>  // before spandsp's headers, which declare C math functions of their own
#include <cstdint>
#include <vector>

extern "C" {
// First: the types the other headers use.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>
#include <spandsp/bitstream.h>
#include <spandsp/g711.h>
#include <spandsp/g726.h>
// The state's layout, so that a state lives on the stack as a payload's does.
#include <spandsp/private/bitstream.h>
#include <spandsp/private/g726.h>
}

#include "g711_law.h"
#include "g726_codec.h"

namespace nuvadec::test {

inline int spandsp_bit_rate(g726::Rate rate) { return 16000 + 8000 * static_cast<int>(rate); }

inline int spandsp_coding(g726::Law law) {
  return law == g726::Law::alaw    ? G726_ENCODING_ALAW
         : law == g726::Law::mulaw ? G726_ENCODING_ULAW
                                   : G726_ENCODING_LINEAR;
}

inline std::int16_t spandsp_expand(g726::Law law, std::uint8_t code) {
  return law == g726::Law::alaw ? alaw_to_linear(code) : ulaw_to_linear(code);
}

// Decodes codewords (one payload, from the reset state) to 16-bit linear
// PCM: through the law's code with spandsp's synchronous adjustment, or
// spandsp's linear output for Law::uniform.
inline std::vector<std::int16_t> spandsp_decode(const std::vector<std::uint8_t>& codewords,
                                                g726::Law law, g726::Rate rate) {
  g726_state_t state;
  g726_init(&state, spandsp_bit_rate(rate), spandsp_coding(law), G726_PACKING_NONE);
  std::vector<std::int16_t> out(codewords.size());
  const int count =
      g726_decode(&state, out.data(), codewords.data(), static_cast<int>(codewords.size()));
  out.resize(static_cast<std::size_t>(count));
  if (law != g726::Law::uniform) {
    // The law codes come back one byte per sample at the front of the buffer.
    const std::vector<std::uint8_t> codes(
        reinterpret_cast<const std::uint8_t*>(out.data()),
        reinterpret_cast<const std::uint8_t*>(out.data()) + count);
    for (int i = 0; i < count; ++i)
      out[static_cast<std::size_t>(i)] = spandsp_expand(law, codes[static_cast<std::size_t>(i)]);
  }
  return out;
}

// Encodes 16-bit linear PCM (one payload, from the reset state) to
// codewords. With a law, the samples go to law codes through the codec's own
// G.711 compressor first: how 16-bit PCM rounds to a law code lies outside
// G.726, and the two differ there (spandsp's u-law rounds negative samples
// towards zero, ours towards minus infinity as the 14-bit law expects).
inline std::vector<std::uint8_t> spandsp_encode(const std::vector<std::int16_t>& pcm, g726::Law law,
                                                g726::Rate rate) {
  g726_state_t state;
  g726_init(&state, spandsp_bit_rate(rate), spandsp_coding(law), G726_PACKING_NONE);
  std::vector<std::uint8_t> codewords(pcm.size());
  int count = 0;
  if (law == g726::Law::uniform) {
    count = g726_encode(&state, codewords.data(), pcm.data(), static_cast<int>(pcm.size()));
  } else {
    // Law input is one code byte per sample.
    std::vector<std::uint8_t> codes(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      codes[i] = law == g726::Law::alaw ? g726::alaw_from_uniform13(pcm[i] >> 3)
                                        : g726::mulaw_from_uniform14(pcm[i] >> 2);
    }
    count =
        g726_encode(&state, codewords.data(), reinterpret_cast<const std::int16_t*>(codes.data()),
                    static_cast<int>(codes.size()));
  }
  codewords.resize(static_cast<std::size_t>(count));
  return codewords;
}

}  // namespace nuvadec::test
