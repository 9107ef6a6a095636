// The codec beside spandsp's G.726, which passes the Recommendation's test
// sequences: the same codewords must decode to the same samples and the
// same PCM must encode to the same codewords, sample for sample, at every
// rate and law, each payload from the reset state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "g726_codec.h"
#include "g726_test_cases.h"
#include "spandsp_g726.h"
#include "test_signals.h"

using namespace nuvadec::g726;
using nuvadec::test::all_rates;
using nuvadec::test::both_laws;
using nuvadec::test::name;
using nuvadec::test::spandsp_decode;
using nuvadec::test::spandsp_encode;

namespace {

// The samples of the device's largest payload at a rate.
std::size_t payload_length(Rate rate) { return payload_samples(1024, rate); }

std::uint32_t next_random(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// PCM signals, ordinary and driven into overload.
std::vector<std::pair<std::string, std::vector<std::int16_t>>> pcm_signals() {
  using nuvadec::test::speech_like;
  using nuvadec::test::tone;
  std::vector<std::pair<std::string, std::vector<std::int16_t>>> signals;
  signals.emplace_back("speech", speech_like(16000));
  signals.emplace_back("quiet speech", speech_like(8000, 300));
  for (double hz : {300.0, 1020.0, 3400.0}) {
    for (double amplitude : {1000.0, 9000.0, 32767.0}) {
      signals.emplace_back("tone " + std::to_string(static_cast<int>(hz)) + " Hz at " +
                               std::to_string(static_cast<int>(amplitude)),
                           tone(4000, hz, amplitude));
    }
  }
  for (int period : {2, 6, 40, 160}) {
    std::vector<std::int16_t> square(8000);
    for (std::size_t i = 0; i < square.size(); ++i)
      square[i] = (i / (period / 2)) % 2 ? -32768 : 32767;
    signals.emplace_back("full-scale square, period " + std::to_string(period), square);
  }
  std::vector<std::int16_t> noise(16000);
  std::uint32_t seed = 99;
  for (auto& s : noise) s = static_cast<std::int16_t>(next_random(seed));
  signals.emplace_back("full-scale noise", noise);
  // Speech ten times too loud, clipped at full scale.
  auto clipped = speech_like(16000);
  for (auto& s : clipped) s = static_cast<std::int16_t>(std::clamp(s * 10, -32768, 32767));
  signals.emplace_back("clipped speech", clipped);
  return signals;
}

// Codeword sequences: random, runs of the largest codewords, and what
// spandsp's encoder makes of every PCM signal.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> codeword_signals(Law law,
                                                                                Rate rate) {
  const int bits = bits_per_codeword(rate);
  const std::uint8_t largest_positive = static_cast<std::uint8_t>((1u << (bits - 1)) - 1);
  const std::uint8_t largest_negative = static_cast<std::uint8_t>(1u << (bits - 1));
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> signals;
  std::vector<std::uint8_t> random(200000);
  std::uint32_t seed = 7;
  for (auto& c : random) c = static_cast<std::uint8_t>(next_random(seed) & ((1u << bits) - 1));
  signals.emplace_back("random codewords", random);
  std::vector<std::uint8_t> runs;
  for (int length : {1, 2, 3, 5, 9, 17, 40}) {
    for (int repeat = 0; repeat < 300; ++repeat) {
      for (int k = 0; k < length; ++k) runs.push_back(largest_positive);
      for (int k = 0; k < length; ++k) runs.push_back(largest_negative);
    }
  }
  signals.emplace_back("runs of the largest codewords", runs);
  for (const auto& [signal_name, pcm] : pcm_signals()) {
    signals.emplace_back("encoded " + signal_name, spandsp_encode(pcm, law, rate));
  }
  return signals;
}

// Splits a signal into payloads, runs `ours` and `reference` on each from
// the reset state and reports the first sample where they differ.
template <typename T, typename R>
void expect_same_per_payload(
    const std::vector<T>& input, std::size_t payload, const std::string& what,
    const std::function<std::vector<R>(const std::vector<T>&)>& ours,
    const std::function<std::vector<R>(const std::vector<T>&)>& reference) {
  std::size_t differing = 0;
  std::string first;
  for (std::size_t start = 0; start < input.size(); start += payload) {
    const std::vector<T> piece(
        input.begin() + static_cast<std::ptrdiff_t>(start),
        input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), start + payload)));
    const auto a = ours(piece);
    const auto b = reference(piece);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (differing++ == 0) {
        first = "payload at " + std::to_string(start) + ", sample " + std::to_string(i) +
                ": ours " + std::to_string(a[i]) + ", spandsp " + std::to_string(b[i]);
      }
    }
  }
  EXPECT_EQ(differing, 0u) << what << " (of " << input.size() << "); first " << first;
}

}  // namespace

TEST(G726Spandsp, DecoderGivesTheSameSamples) {
  for (Law law : both_laws) {
    for (Rate rate : all_rates) {
      for (const auto& [signal_name, codewords] : codeword_signals(law, rate)) {
        expect_same_per_payload<std::uint8_t, std::int16_t>(
            codewords, payload_length(rate), name(law, rate) + ", " + signal_name,
            [&](const std::vector<std::uint8_t>& piece) {
              Decoder decoder(law, rate);
              std::vector<std::int16_t> out;
              for (std::uint8_t c : piece) out.push_back(decoder.decode(c));
              return out;
            },
            [&](const std::vector<std::uint8_t>& piece) {
              return spandsp_decode(piece, law, rate);
            });
      }
    }
  }
}

TEST(G726Spandsp, EncoderGivesTheSameCodewords) {
  const auto signals = pcm_signals();
  for (Law law : {Law::alaw, Law::mulaw, Law::uniform}) {
    for (Rate rate : all_rates) {
      for (const auto& [signal_name, pcm] : signals) {
        expect_same_per_payload<std::int16_t, std::uint8_t>(
            pcm, payload_length(rate), name(law, rate) + ", " + signal_name,
            [&](const std::vector<std::int16_t>& piece) {
              Encoder encoder(law, rate);
              std::vector<std::uint8_t> out;
              for (std::int16_t s : piece)
                out.push_back(static_cast<std::uint8_t>(encoder.encode(s)));
              return out;
            },
            [&](const std::vector<std::int16_t>& piece) {
              return spandsp_encode(piece, law, rate);
            });
      }
    }
  }
}

// Two payloads that drive the 40 kbit/s decoder into overload, as received
// from a device: where the decoder used to depart, and what it must give.
// The first makes the partial signal pass +32767, whose sign must be taken
// from its 16-bit register (the pole predictor then adapts the right way);
// the second makes the reconstructed signal wrap to exactly -32768, which
// the output conversion must read as a negative zero.
TEST(G726Spandsp, OverloadedFortyKbitPayloads) {
  const std::vector<std::uint8_t> partial_signal_past_full_scale{0x20, 0xf8, 0x3e, 0x0f, 0x20, 0xf8,
                                                                 0x3e, 0x0f, 0x20, 0xf8, 0x3e, 0x0f,
                                                                 0x20, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> reconstruction_at_most_negative{
      0x1c, 0xf7, 0x42, 0x37, 0x21, 0x67, 0x46, 0x10,
      0x11, 0x17, 0xb1, 0xee, 0x1e, 0xf7, 0xbc, 0x00};
  const struct {
    const std::vector<std::uint8_t>* payload;
    Law law;
    std::size_t sample;
    std::int16_t expected;
  } cases[] = {
      {&partial_signal_past_full_scale, Law::alaw, 18, 31232},
      {&partial_signal_past_full_scale, Law::mulaw, 18, 31100},
      {&reconstruction_at_most_negative, Law::alaw, 21, 8},
      {&reconstruction_at_most_negative, Law::mulaw, 21, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> out(24);
    ASSERT_EQ(decode_payload(c.payload->data(), c.payload->size(), c.law, Rate::kbit40, out.data(),
                             out.size()),
              24u);
    EXPECT_EQ(out[c.sample], c.expected) << name(c.law, Rate::kbit40) << ", sample " << c.sample;
    const auto codewords = unpack_codewords(c.payload->data(), c.payload->size(), Rate::kbit40);
    EXPECT_EQ(out, spandsp_decode({codewords.begin(), codewords.end()}, c.law, Rate::kbit40))
        << name(c.law, Rate::kbit40);
  }
}
