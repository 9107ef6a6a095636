// The stream's payload packing: 4-byte big-endian groups, codewords from
// the most significant carrying bit down.
#include <algorithm>

#include "g726_codec.h"

namespace nuvadec::g726 {
namespace {

// Indexed by the numeric value of Rate. Each count is the most codewords that fit in 32 bits, e.g.
// 32 / 5 = 6.
constexpr int group_codewords[] = {16, 10, 8, 6};

std::uint32_t read_group(const std::uint8_t* bytes) {
  // Widening each byte before the shift keeps the top byte out of the sign bit of int, and reading
  // bytewise needs no alignment.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void write_group(std::uint32_t word, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

// Calls visit(codeword) for the first `limit` codewords of a payload.
template <typename Visit>
void for_each_codeword(const std::uint8_t* payload, std::size_t limit, Rate rate, Visit visit) {
  // A group is read whole even if the limit ends inside it, so the limit must not exceed
  // payload_samples() of the buffer. A limit of 0 reads nothing.
  const int bits = bits_per_codeword(rate);
  const int per_group = codewords_per_group(rate);
  const int carrying_bits = bits * per_group;
  const unsigned mask = (1u << bits) - 1;
  std::size_t done = 0;
  for (const std::uint8_t* group = payload; done < limit; group += group_bytes) {
    const std::uint32_t word = read_group(group);
    for (int k = 1; k <= per_group && done < limit; ++k, ++done) {
      // Counting from the carrying bits skips the idle top two: at 24 kbit/s the shifts run 27,
      // 24, ... 0.
      visit((word >> (carrying_bits - bits * k)) & mask);
    }
  }
}

}  // namespace

int codewords_per_group(Rate rate) { return group_codewords[static_cast<int>(rate)]; }

std::size_t payload_samples(std::size_t bytes, Rate rate) {
  // Dividing first drops a partial group: 11 bytes at 32 kbit/s are 2 groups, so 16 samples.
  return bytes / group_bytes * static_cast<std::size_t>(codewords_per_group(rate));
}

std::size_t payload_bytes(std::size_t samples, Rate rate) {
  const auto per_group = static_cast<std::size_t>(codewords_per_group(rate));
  // Rounds up: 9 samples at 40 kbit/s give 14 / 6 = 2 groups, 8 bytes. No samples need no bytes.
  return (samples + per_group - 1) / per_group * group_bytes;
}

std::vector<unsigned> unpack_codewords(const std::uint8_t* payload, std::size_t bytes, Rate rate) {
  std::vector<unsigned> codewords;
  codewords.reserve(payload_samples(bytes, rate));
  for_each_codeword(payload, payload_samples(bytes, rate), rate,
                    [&](unsigned codeword) { codewords.push_back(codeword); });
  return codewords;
}

std::vector<std::uint8_t> pack_codewords(const unsigned* codewords, std::size_t count, Rate rate,
                                         unsigned pad) {
  const int bits = bits_per_codeword(rate);
  const int per_group = codewords_per_group(rate);
  const int carrying_bits = bits * per_group;
  const unsigned mask = (1u << bits) - 1;
  std::vector<std::uint8_t> payload(payload_bytes(count, rate));
  std::size_t next = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += group_bytes) {
    std::uint32_t word = 0;
    for (int k = 1; k <= per_group; ++k, ++next) {
      // next keeps counting past count, so the rest of the last group takes the pad.
      const unsigned codeword = next < count ? codewords[next] : pad;
      // Without the mask, stray high bits of a codeword would spill into its neighbour.
      word |= std::uint32_t{codeword & mask} << (carrying_bits - bits * k);
    }
    write_group(word, payload.data() + offset);
  }
  return payload;
}

std::size_t decode_payload(const std::uint8_t* payload, std::size_t bytes, Law law, Rate rate,
                           std::int16_t* out, std::size_t capacity) {
  // Capping by capacity up front bounds the writes through out; surplus codewords are not decoded.
  const std::size_t samples = std::min(payload_samples(bytes, rate), capacity);
  Decoder decoder(law, rate);
  std::size_t written = 0;
  for_each_codeword(payload, samples, rate,
                    [&](unsigned codeword) { out[written++] = decoder.decode(codeword); });
  return written;
}

std::vector<std::uint8_t> encode_payload(const std::int16_t* pcm, std::size_t count, Law law,
                                         Rate rate) {
  Encoder encoder(law, rate);
  // Sample count rounded up to whole groups: 11 samples at 24 kbit/s become 20.
  const std::size_t padded = payload_samples(payload_bytes(count, rate), rate);
  std::vector<unsigned> codewords(padded);
  // The tail is zero samples run through the same encoder, not fixed codewords, because what a
  // codeword decodes to depends on the adapted state.
  for (std::size_t i = 0; i < padded; ++i) codewords[i] = encoder.encode(i < count ? pcm[i] : 0);
  // The count already fills whole groups, so the pad value of 0 is not used.
  return pack_codewords(codewords.data(), padded, rate, 0);
}

}  // namespace nuvadec::g726
