/*
 * Fixed-point ADPCM engine that turns one sample into one codeword, or back, and adapts itself
 * after each. Both directions start with predict(), which derives the signal estimate and the
 * quantiser scale from the state. The encoder then quantises the difference; from the codeword on,
 * both sides take the same path: split it, dequantise, reconstruct, update(). Since the encoder
 * feeds back its own dequantised codeword and not the true input, the two states stay equal as
 * long as they start equal and see the same codewords in order. The caller owns the AdpcmState,
 * the only thing carried between samples.
 */
#include "g726_adpcm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace nuvadec::g726::detail {
namespace {

// Quantiser decision levels, reconstruction levels and the scale and speed
// weights of the four rates, indexed by |I|.
constexpr std::array<int, 1> decision_16{261};
constexpr std::array<int, 2> reconstruction_16{116, 365};
constexpr std::array<int, 2> scale_weight_16{-22, 439};
constexpr std::array<int, 2> speed_weight_16{0, 7};

constexpr std::array<int, 3> decision_24{8, 218, 331};
// dequantize() adds y >> 2 to these entries, which is at most 2047, so -2048 leaves a negative log
// and the output is zero. The 16 kbit/s table has no such entry.
constexpr std::array<int, 4> reconstruction_24{-2048, 135, 273, 373};
constexpr std::array<int, 4> scale_weight_24{-4, 30, 137, 582};
constexpr std::array<int, 4> speed_weight_24{0, 1, 2, 7};

constexpr std::array<int, 7> decision_32{-124, 80, 178, 246, 300, 349, 400};
constexpr std::array<int, 8> reconstruction_32{-2048, 4, 135, 213, 273, 323, 373, 425};
// A low weight shrinks the step and a high one widens it. From y = 544, |I| = 7 gives 544 +
// ((35904 - 544) >> 5) = 1649 in update().
constexpr std::array<int, 8> scale_weight_32{-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr std::array<int, 8> speed_weight_32{0, 0, 0, 1, 1, 1, 3, 7};

constexpr std::array<int, 15> decision_40{-122, -16, 68,  139, 198, 250, 298, 339,
                                          378,  413, 445, 475, 502, 528, 553};
constexpr std::array<int, 16> reconstruction_40{-2048, -66, 28,  104, 169, 224, 274, 318,
                                                358,   395, 429, 459, 488, 514, 539, 566};
constexpr std::array<int, 16> scale_weight_40{14,  14,  24,  39,  40,  41,  58,  100,
                                              141, 179, 219, 280, 358, 440, 529, 696};
constexpr std::array<int, 16> speed_weight_40{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

// Entries follow the numeric order of Rate, which rate_table() uses directly as the index. The
// spans only view the arrays above, so those need static storage.
const std::array<RateTable, 4> rate_tables{{
    {2, decision_16, reconstruction_16, scale_weight_16, speed_weight_16, false, 8},
    {3, decision_24, reconstruction_24, scale_weight_24, speed_weight_24, true, 8},
    {4, decision_32, reconstruction_32, scale_weight_32, speed_weight_32, true, 8},
    {5, decision_40, reconstruction_40, scale_weight_40, speed_weight_40, true, 9},
}};

// The scale is a base-2 log in 1/512 units, so these bounds are 1.0625 and 10. The upper one also
// keeps the exponent in dequantize() within its shift: (566 + 1280) >> 7 = 14.
constexpr int scale_factor_min = 544;
constexpr int scale_factor_max = 5120;
constexpr int pole2_limit = 12288;      // |A2| <= 0.75
constexpr int pole1_headroom = 15360;   // |A1| <= 1 - 2^-4 - A2
constexpr int tone_threshold = -11776;  // A2 below -0.71875 suggests a tone

int bit_length(int magnitude) { return std::bit_width(static_cast<unsigned>(magnitude)); }
int wrap16(int value) { return static_cast<std::int16_t>(value); }

// The value is mantissa * 2^exponent / 64 with the mantissa in 32..63, so 22 becomes exponent 5,
// mantissa 44.
Float11 to_float(int magnitude, bool negative) {
  const int exponent = bit_length(magnitude);
  return {negative, exponent, magnitude == 0 ? 32 : (magnitude << 6) >> exponent};
}

// FMULT: a 16-bit coefficient times a value in the 11-bit float format.
int fmult(int coefficient, const Float11& value) {
  // The product comes out in half units, which predict() removes at the end. Coefficient 16384
  // (1.0) times 22 gives mantissa (32 * 44 + 48) >> 4 = 91 and 11648 >> 8 = 45.
  const int an = coefficient >> 2;
  const int magnitude = an >= 0 ? an : (-an) & 0x1FFF;
  const int exponent = bit_length(magnitude);
  const int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
  const int product_exponent = exponent + value.exponent;
  const int product_mantissa = (mantissa * value.mantissa + 48) >> 4;
  const int product = product_exponent > 26
                          ? ((product_mantissa << 7) << (product_exponent - 26)) & 0x7FFF
                          : (product_mantissa << 7) >> (26 - product_exponent);
  return (an < 0) != value.negative ? -product : product;
}

// MIX: the quantiser scale between the fast and the slow factor.
int step_size(const AdpcmState& state) {
  // From 256 up the fast factor is used alone; ap = 128 would take half of each.
  const int al = state.ap >= 256 ? 64 : state.ap >> 2;
  const int slow = state.yl >> 6;
  const int difference = state.yu - slow;
  const int product = (std::abs(difference) * al) >> 6;
  return (slow + (difference < 0 ? -product : product)) & 0x1FFF;
}

// LOG and SUBTB: log2 of the magnitude, normalised by the scale factor.
int normalized_log(int magnitude, int y) {
  // The max keeps the shift count from reaching -1 for magnitude 0, which gets the same log as 1.
  // Magnitude 22 at y = 544 gives 512 + 48 - 136 = 424.
  const int exponent = std::max(bit_length(magnitude) - 1, 0);
  const int mantissa = ((magnitude << 7) >> exponent) & 0x7F;
  return (exponent << 7) + mantissa - (y >> 2);
}

// Threshold of the quantised difference above which a detected tone is
// taken to have changed (a transition).
int transition_threshold(int yl) {
  const int integer = yl >> 15;
  const int fraction = (yl >> 10) & 0x1F;
  // Piecewise-linear 32 * 2^(yl / 32768), of which three quarters is returned. At the initial yl
  // of 34816 this is 34 << 1 = 68, so 51.
  const int threshold = integer > 9 ? 31 << 10 : (32 + fraction) << integer;
  return (threshold + (threshold >> 1)) >> 1;
}

void update_pole_predictor(AdpcmState& state, bool pk0, bool sigpk) {
  const bool pks1 = pk0 != state.pk[0];
  const bool pks2 = pk0 != state.pk[1];
  const int f_a1 = std::clamp(state.a[0], -8191, 8191) * 4;
  // A zero partial signal has no usable sign, so only the leakage acts on the coefficients. The
  // gradient uses a[0] from before this sample, which is why a[0] is written last.
  const int gradient2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + (pks1 ? f_a1 : -f_a1)) >> 7;
  const int a2 = std::clamp(state.a[1] + gradient2 - (state.a[1] >> 7), -pole2_limit, pole2_limit);
  const int gradient1 = sigpk ? 0 : (pks1 ? -192 : 192);
  // The bound depends on the new a2, so a2 must be settled first. Holding |a1| below 1 - a2 keeps
  // the two-pole recursion stable; with a2 at 12288, a1 is limited to 3072.
  const int a1_limit = pole1_headroom - a2;
  state.a[0] = std::clamp(state.a[0] + gradient1 - (state.a[0] >> 8), -a1_limit, a1_limit);
  state.a[1] = a2;
}

void update_zero_predictor(AdpcmState& state, const RateTable& table, bool dq_negative,
                           int dq_magnitude) {
  for (std::size_t n = 0; n < state.b.size(); ++n) {
    // Only signs are correlated: agreement with a past difference raises its coefficient,
    // disagreement lowers it.
    const int gradient = dq_magnitude == 0 ? 0 : (dq_negative != state.dq[n].negative ? -128 : 128);
    state.b[n] = wrap16(state.b[n] + gradient - (state.b[n] >> table.zero_predictor_leak));
  }
}

// Sign and magnitude index |I| of a codeword.
struct CodewordParts {
  bool negative;
  int magnitude_index;
};

CodewordParts split_codeword(unsigned codeword, const RateTable& table) {
  const unsigned all_ones = (1u << table.bits) - 1;
  codeword &= all_ones;
  const bool negative = (codeword >> (table.bits - 1)) != 0;
  // Negative codewords are the one's complement of the index: with 4 bits, 8 is negative with |I|
  // = 7 and 15 is negative with |I| = 0.
  return {negative, static_cast<int>(negative ? all_ones - codeword : codeword)};
}

int dequantize(int magnitude_index, int y, const RateTable& table) {
  const int dql = table.reconstruction[magnitude_index] + (y >> 2);
  if (dql < 0) return 0;
  // Inverse of the log: with |I| = 7 at 32 kbit/s and y = 544, dql = 561 splits into exponent 4
  // and 49, giving (177 << 7) >> 10 = 22.
  const int exponent = (dql >> 7) & 0x0F;
  const int mantissa = 128 + (dql & 0x7F);
  return (mantissa << 7) >> (14 - exponent);
}

// ADDB: SR = SE + DQ in a 16-bit register.
int reconstruct(const Prediction& prediction, const CodewordParts& parts, int dq_magnitude) {
  return wrap16(prediction.se + (parts.negative ? -dq_magnitude : dq_magnitude));
}

// Updates every state variable after one sample.
void update(AdpcmState& state, const RateTable& table, const Prediction& prediction,
            const CodewordParts& parts, int dq_magnitude, int sr) {
  const int index = parts.magnitude_index;

  // Scale factor adaptation (FILTD, LIMB, FILTE).
  const int yu = std::clamp(prediction.y + (((table.scale_weight[index] << 5) - prediction.y) >> 5),
                            scale_factor_min, scale_factor_max);
  // yl has six more fraction bits than yu, so adding yu whole is a 1/64 step towards it. Both
  // results wait in locals because the transition test below needs the old slow factor.
  const int yl = state.yl + yu + ((-state.yl) >> 6);

  // Transition from a tone (TRANS): reset the predictors.
  const bool transition = state.td && dq_magnitude > transition_threshold(state.yl);

  // ADDC: the partial signal DQ + SEZ in a 16-bit register. Only at
  // 40 kbit/s can DQ reach past +32767 with it, and then its sign is the
  // register's, not the sum's.
  const int dqsez = wrap16((parts.negative ? -dq_magnitude : dq_magnitude) + prediction.sez);
  const bool pk0 = dqsez < 0;
  if (transition) {
    state.a.fill(0);
    state.b.fill(0);
  } else {
    // Both updates compare against past signs, so they must run before the delay line shifts.
    update_pole_predictor(state, pk0, dqsez == 0);
    update_zero_predictor(state, table, parts.negative, dq_magnitude);
  }

  // Delay line.
  for (std::size_t n = state.dq.size() - 1; n > 0; --n) state.dq[n] = state.dq[n - 1];
  state.dq[0] = to_float(dq_magnitude, parts.negative);
  state.sr[1] = state.sr[0];
  // The mask turns -32768 into magnitude 0 with a negative sign.
  state.sr[0] = to_float(sr < 0 ? (-sr) & 0x7FFF : sr, sr < 0);
  state.pk[1] = state.pk[0];
  state.pk[0] = pk0;

  // Tone detection (TONE, TRIGB).
  state.td = !transition && state.a[1] < tone_threshold;

  // Adaptation speed control (FILTA, FILTB, SUBTC, FILTC, TRIGB).
  const int fi = table.speed_weight[index] << 9;
  state.dms += (fi - state.dms) >> 5;
  // dml is kept at four times the scale of dms, hence the shifts by 2 here and in the comparison
  // below.
  state.dml += ((fi << 2) - state.dml) >> 7;
  if (transition) {
    state.ap = 256;
  } else {
    const bool fast = prediction.y < 1536 || state.td ||
                      std::abs((state.dms << 2) - state.dml) >= (state.dml >> 3);
    // Moves 1/16 of the way towards 512 or 0. From 0, eleven fast samples in a row reach 257,
    // where step_size() uses the fast factor alone.
    state.ap += ((fast ? 512 : 0) - state.ap) >> 4;
  }

  state.yu = yu;
  state.yl = yl;
}

}  // namespace

const RateTable& rate_table(Rate rate) { return rate_tables[static_cast<std::size_t>(rate)]; }

Prediction predict(const AdpcmState& state) {
  int sezi = 0;
  for (std::size_t n = 0; n < state.b.size(); ++n) sezi += fmult(state.b[n], state.dq[n]);
  sezi = wrap16(sezi);
  const int sei = wrap16(sezi + fmult(state.a[0], state.sr[0]) + fmult(state.a[1], state.sr[1]));
  return {sei >> 1, sezi >> 1, step_size(state)};
}

unsigned quantize(int difference, int y, const RateTable& table) {
  const int dln = normalized_log(std::abs(difference) & 0x7FFF, y);
  int magnitude_index = 0;
  while (magnitude_index < static_cast<int>(table.decision_levels.size()) &&
         dln >= table.decision_levels[magnitude_index]) {
    ++magnitude_index;
  }
  const unsigned all_ones = (1u << table.bits) - 1;
  if (difference < 0) return all_ones - magnitude_index;
  // Both signs of a zero index share the all-ones codeword, so codeword 0 is produced only at 16
  // kbit/s.
  if (magnitude_index == 0 && table.has_zero_level) return all_ones;
  return static_cast<unsigned>(magnitude_index);
}

unsigned encode_sample(AdpcmState& state, const RateTable& table, int sl) {
  const Prediction prediction = predict(state);
  const unsigned codeword = quantize(sl - prediction.se, prediction.y, table);
  const CodewordParts parts = split_codeword(codeword, table);
  // Dequantising the codeword just made repeats the decoder's arithmetic, quantisation error
  // included.
  const int dq = dequantize(parts.magnitude_index, prediction.y, table);
  update(state, table, prediction, parts, dq, reconstruct(prediction, parts, dq));
  return codeword;
}

int decode_sample(AdpcmState& state, const RateTable& table, unsigned codeword, Prediction& used) {
  // Must be taken before update() changes the state; the caller requantises its output against
  // these same values.
  used = predict(state);
  const CodewordParts parts = split_codeword(codeword, table);
  const int dq = dequantize(parts.magnitude_index, used.y, table);
  const int sr = reconstruct(used, parts, dq);
  update(state, table, used, parts, dq, sr);
  return sr;
}

}  // namespace nuvadec::g726::detail
