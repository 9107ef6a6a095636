// G.726 ADPCM codec (16, 24, 32 and 40 kbit/s) with A-law, u-law or
// uniform PCM on the outside, and the stream's payload packing.
//
// Payload packing: a payload is a run of 4-byte groups, each read as a
// big-endian 32-bit word. Codewords follow one another from the most
// significant carrying bit down. At 24 and 40 kbit/s the two most
// significant bits of a group carry nothing. Trailing bytes that do not
// fill a group carry nothing. Every payload is coded from the reset state.
//
//   rate  kbit/s  bits  codewords per group
//   0     16      2     16
//   1     24      3     10
//   2     32      4     8
//   3     40      5     6
//
// Typical use (the simulated server):
//
//   using namespace nuvadec::g726;
//   std::vector<std::uint8_t> payload =
//       encode_payload(pcm.data(), pcm.size(), Law::alaw, Rate::kbit32);
//
// and on the receiving side decode_payload() with the same law and rate.
// Linking: target `nuvadec_g726` (static).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nuvadec::g726 {

// The values are the stream's audio format codes; `uniform` is the
// standard's uniform PCM interface (no companding) for measurements.
enum class Law : int { alaw = 0, mulaw = 1, uniform = 2 };

// The values are the stream's bit-rate codes.
enum class Rate : int { kbit16 = 0, kbit24 = 1, kbit32 = 2, kbit40 = 3 };

std::optional<Law> law_from_code(int code);    // 0 A-law, 1 u-law; others none
std::optional<Rate> rate_from_code(int code);  // 0..3; others none

int bits_per_codeword(Rate rate);
int codewords_per_group(Rate rate);
constexpr std::size_t group_bytes = 4;
constexpr int sample_rate_hz = 8000;

// Samples held by a payload of `bytes` bytes (whole groups only).
std::size_t payload_samples(std::size_t bytes, Rate rate);
// Bytes needed for `samples` samples (rounded up to whole groups).
std::size_t payload_bytes(std::size_t samples, Rate rate);

namespace detail {
// The ADPCM state variables, named as in the recommendation's block diagram.
struct Float11 {  // sign, 4-bit exponent, 6-bit mantissa
  bool negative = false;
  int exponent = 0;
  int mantissa = 32;
};
struct AdpcmState {
  std::array<int, 6> b{};       // zero predictor coefficients
  std::array<Float11, 6> dq{};  // quantised difference history
  std::array<int, 2> a{};       // pole predictor coefficients
  std::array<Float11, 2> sr{};  // reconstructed signal history
  std::array<bool, 2> pk{};     // signs of the partial signal
  int yu = 544;                 // fast scale factor
  int yl = 34816;               // slow scale factor
  int dms = 0;                  // short-term mean of F(I)
  int dml = 0;                  // long-term mean of F(I)
  int ap = 0;                   // speed control
  bool td = false;              // tone detected
};
}  // namespace detail

// Sample-by-sample encoder: 16-bit linear PCM in, codewords out. With a
// law, the input first goes through that law's PCM code, as the encoder
// of the recommendation takes it.
class Encoder {
 public:
  Encoder(Law law, Rate rate);
  void reset();
  unsigned encode(std::int16_t sample);

 private:
  Law law_;
  Rate rate_;
  detail::AdpcmState state_;
};

// Sample-by-sample decoder: codewords in, 16-bit linear PCM out. With a
// law, the output is that law's PCM code after the synchronous coding
// adjustment, expanded to 16 bits.
class Decoder {
 public:
  Decoder(Law law, Rate rate);
  void reset();
  std::int16_t decode(unsigned codeword);

 private:
  Law law_;
  Rate rate_;
  detail::AdpcmState state_;
};

// The codewords of a payload, in order (trailing partial group ignored).
std::vector<unsigned> unpack_codewords(const std::uint8_t* payload, std::size_t bytes, Rate rate);
// Packs codewords into whole groups; a partly filled last group is filled
// with `pad` codewords.
std::vector<std::uint8_t> pack_codewords(const unsigned* codewords, std::size_t count, Rate rate,
                                         unsigned pad);

// Decodes one payload from the reset state into `out`, at most `capacity`
// samples; returns the number of samples written.
std::size_t decode_payload(const std::uint8_t* payload, std::size_t bytes, Law law, Rate rate,
                           std::int16_t* out, std::size_t capacity);

// Encodes `count` samples into one payload from the reset state. A partly
// filled last group is completed with silence.
std::vector<std::uint8_t> encode_payload(const std::int16_t* pcm, std::size_t count, Law law,
                                         Rate rate);

}  // namespace nuvadec::g726
