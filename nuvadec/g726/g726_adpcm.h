// The ADPCM core shared by encoder and decoder: the rate tables and the
// blocks of the recommendation (prediction, step size, inverse quantiser,
// quantiser and the state update), all in its fixed-point arithmetic.
#pragma once

#include <cstdint>
#include <span>

#include "g726_codec.h"

namespace nuvadec::g726::detail {

struct RateTable {
  int bits;
  std::span<const int> decision_levels;  // DLN thresholds for |I| = 1, 2, ...
  std::span<const int> reconstruction;   // DQLN per |I| (log2, 1/128 units)
  std::span<const int> scale_weight;     // W(|I|) (1/16 units)
  std::span<const int> speed_weight;     // F(|I|)
  bool has_zero_level;                   // |I| = 0 is sent as the all-ones codeword
  int zero_predictor_leak;               // shift of the zero predictor leakage
};

const RateTable& rate_table(Rate rate);

// Values the encoder and the decoder both need before a sample is coded.
struct Prediction {
  int se;   // signal estimate
  int sez;  // zero-predictor part of it
  int y;    // quantiser scale factor
};

Prediction predict(const AdpcmState& state);

// Codeword from the difference signal d = sl - se.
unsigned quantize(int difference, int y, const RateTable& table);

// One encoder step: the codeword for the 14-bit uniform sample `sl`.
unsigned encode_sample(AdpcmState& state, const RateTable& table, int sl);

// One decoder step: the reconstructed signal (14-bit scale, in a 16-bit
// register) for `codeword`; `used` receives the prediction it was made with.
int decode_sample(AdpcmState& state, const RateTable& table, unsigned codeword, Prediction& used);

}  // namespace nuvadec::g726::detail
