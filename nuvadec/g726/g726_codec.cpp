// Encoder and decoder: the law conversions around the shared ADPCM core.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "g711_law.h"
#include "g726_adpcm.h"
#include "g726_codec.h"

namespace nuvadec::g726 {
namespace {

using detail::Prediction;
using detail::RateTable;

// The core works on 14-bit uniform PCM; A-law's 13-bit values sit one bit up.
int law_code_to_uniform14(Law law, std::uint8_t code) {
  return law == Law::alaw ? alaw_to_uniform13(code) * 2 : mulaw_to_uniform14(code);
}

// `sr` is the decoder's 16-bit reconstruction register. Its conversion to
// the law takes the magnitude in 15 bits, so the register's most negative
// value (reached only at 40 kbit/s) is a negative zero, not full scale.
std::uint8_t reconstruction_to_law_code(Law law, int sr) {
  if (sr == std::numeric_limits<std::int16_t>::min()) {
    return law == Law::alaw ? alaw_from_uniform13(-1) : mulaw_from_uniform14(0);
  }
  return law == Law::alaw ? alaw_from_uniform13(sr >> 1) : mulaw_from_uniform14(sr);
}

std::int16_t law_code_to_linear16(Law law, std::uint8_t code) {
  return static_cast<std::int16_t>(law == Law::alaw ? alaw_to_uniform13(code) * 8
                                                    : mulaw_to_uniform14(code) * 4);
}

std::uint8_t linear16_to_law_code(Law law, std::int16_t sample) {
  return law == Law::alaw ? alaw_from_uniform13(sample >> 3) : mulaw_from_uniform14(sample >> 2);
}

// Position of a codeword on the signal axis: negative codewords below
// positive ones, each half in order of value.
int codeword_order(unsigned codeword, const RateTable& table) {
  return static_cast<int>(codeword ^ (1u << (table.bits - 1)));
}

// Synchronous coding adjustment: nudges the output PCM code by one step
// when re-encoding it would not give the received codeword, so that tandem
// ADPCM-PCM-ADPCM codings do not accumulate distortion.
std::uint8_t synchronous_adjust(Law law, std::uint8_t code, unsigned codeword,
                                const Prediction& prediction, const RateTable& table) {
  const int difference = law_code_to_uniform14(law, code) - prediction.se;
  const unsigned requantized = detail::quantize(difference, prediction.y, table);
  if (requantized == codeword) return code;
  const int direction =
      codeword_order(requantized, table) > codeword_order(codeword, table) ? -1 : +1;
  return law == Law::alaw ? alaw_step(code, direction) : mulaw_step(code, direction);
}

}  // namespace

std::optional<Law> law_from_code(int code) {
  if (code == 0) return Law::alaw;
  if (code == 1) return Law::mulaw;
  return std::nullopt;
}

std::optional<Rate> rate_from_code(int code) {
  if (code < 0 || code > 3) return std::nullopt;
  return static_cast<Rate>(code);
}

int bits_per_codeword(Rate rate) { return detail::rate_table(rate).bits; }

Encoder::Encoder(Law law, Rate rate) : law_(law), rate_(rate) {}

void Encoder::reset() { state_ = {}; }

unsigned Encoder::encode(std::int16_t sample) {
  const int sl = law_ == Law::uniform
                     ? sample >> 2
                     : law_code_to_uniform14(law_, linear16_to_law_code(law_, sample));
  return detail::encode_sample(state_, detail::rate_table(rate_), sl);
}

Decoder::Decoder(Law law, Rate rate) : law_(law), rate_(rate) {}

void Decoder::reset() { state_ = {}; }

std::int16_t Decoder::decode(unsigned codeword) {
  const RateTable& table = detail::rate_table(rate_);
  codeword &= (1u << table.bits) - 1;
  Prediction prediction{};
  const int sr = detail::decode_sample(state_, table, codeword, prediction);
  if (law_ == Law::uniform) return static_cast<std::int16_t>(std::clamp(sr * 4, -32768, 32767));
  const std::uint8_t code =
      synchronous_adjust(law_, reconstruction_to_law_code(law_, sr), codeword, prediction, table);
  return law_code_to_linear16(law_, code);
}

}  // namespace nuvadec::g726
