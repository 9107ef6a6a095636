// The G.726 codec: the payload packing, the G.711 laws, the round trip and
// the synchronous coding adjustment.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "g711_law.h"
#include "g726_codec.h"
#include "g726_test_cases.h"
#include "test_signals.h"

using namespace nuvadec::g726;
using nuvadec::test::all_rates;
using nuvadec::test::both_laws;
using nuvadec::test::name;
using nuvadec::test::snr_db;
using nuvadec::test::speech_like;
using nuvadec::test::tone;

namespace {

// One decoder runs through the whole sequence, so its adaptive state carries over from codeword to
// codeword; nothing is reset at payload boundaries as decode_payload does.
std::vector<std::int16_t> decode_all(const std::vector<unsigned>& codewords, Law law, Rate rate) {
  Decoder decoder(law, rate);
  std::vector<std::int16_t> out;
  for (unsigned c : codewords) out.push_back(decoder.decode(c));
  return out;
}

// The counterpart of decode_all: a fresh encoder per call, its state carried across the whole
// signal, and one codeword out for each sample in.
std::vector<unsigned> encode_all(const std::vector<std::int16_t>& pcm, Law law, Rate rate) {
  Encoder encoder(law, rate);
  std::vector<unsigned> out;
  for (std::int16_t s : pcm) out.push_back(encoder.encode(s));
  return out;
}

// Encoder and decoder both start from their reset state. They must be given the same law and rate,
// since the codewords themselves carry neither.
std::vector<std::int16_t> round_trip(const std::vector<std::int16_t>& pcm, Law law, Rate rate) {
  return decode_all(encode_all(pcm, law, rate), law, rate);
}

}  // namespace

// Codewords travel in groups of four bytes, and an incomplete group yields no samples. At 24
// kbit/s a group holds ten 3-bit codewords, so 7 bytes are one group and 10 samples; 1024 bytes at
// 32 kbit/s are 256 groups of 8, or 2048 samples.
TEST(G726Packing, SampleCountsFollowTheGroupSizes) {
  struct Case {
    std::size_t bytes;
    Rate rate;
    std::size_t samples;
  } cases[] = {
      {4, Rate::kbit16, 16},      {4, Rate::kbit24, 10}, {4, Rate::kbit32, 8}, {4, Rate::kbit40, 6},
      {1024, Rate::kbit32, 2048}, {1, Rate::kbit32, 0},  {2, Rate::kbit16, 0}, {3, Rate::kbit40, 0},
      {7, Rate::kbit24, 10},      {0, Rate::kbit32, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_samples(c.bytes, c.rate), c.samples) << c.bytes << " bytes";
    // The fill value is arbitrary, because the sample count depends on the length and the rate
    // alone. The output buffer has room for the largest case, 2048 samples.
    std::vector<std::uint8_t> payload(c.bytes, 0x5A);
    std::vector<std::int16_t> out(4096);
    EXPECT_EQ(
        decode_payload(payload.data(), payload.size(), Law::alaw, c.rate, out.data(), out.size()),
        c.samples);
  }
}

// In this direction a partial group is rounded up instead of dropped. 1001 samples at 24 kbit/s
// need 101 groups of ten, hence 404 bytes, and 17 samples at 16 kbit/s need two groups of sixteen,
// hence 8 bytes. No samples give an empty payload.
TEST(G726Packing, EncodedPayloadsFillWholeGroups) {
  const auto pcm = speech_like(1001);
  const struct {
    Rate rate;
    std::size_t samples, bytes;
  } cases[] = {{Rate::kbit24, 1000, 400}, {Rate::kbit24, 1001, 404}, {Rate::kbit40, 6, 4},
               {Rate::kbit16, 17, 8},     {Rate::kbit32, 1, 4},      {Rate::kbit32, 0, 0}};
  for (const auto& c : cases) {
    const auto payload = encode_payload(pcm.data(), c.samples, Law::mulaw, c.rate);
    EXPECT_EQ(payload.size(), c.bytes) << c.samples << " samples";
    EXPECT_EQ(payload_bytes(c.samples, c.rate), c.bytes);
  }
}

TEST(G726Packing, CodewordsRunFromTheMostSignificantCarryingBit) {
  const std::uint8_t nibbles[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(unpack_codewords(nibbles, 4, Rate::kbit32),
            (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}));
  // 24 kbit/s: bits 29..27 first; 0b00 001 010 011 100 101 110 111 000 001 010.
  const std::uint32_t word = 0b00'001'010'011'100'101'110'111'000'001'010u;
  // Shifting the bytes out from the top fixes their order whatever the byte order of the host.
  const std::uint8_t threes[] = {std::uint8_t(word >> 24), std::uint8_t(word >> 16),
                                 std::uint8_t(word >> 8), std::uint8_t(word)};
  EXPECT_EQ(unpack_codewords(threes, 4, Rate::kbit24),
            (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2}));
  // 0x1B is 00 01 10 11 in binary, giving 0, 1, 2, 3, and 0xE4 is the same run backwards, so a
  // reversed bit order within a byte would show.
  const std::uint8_t twos[] = {0x1B, 0xE4, 0x00, 0xFF};
  EXPECT_EQ(unpack_codewords(twos, 4, Rate::kbit16),
            (std::vector<unsigned>{0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 3, 3, 3, 3}));
  for (Rate rate : all_rates) {
    std::vector<unsigned> codewords;
    // The factor 7 is odd, so the values step through every codeword of the rate before repeating;
    // 60 entries cover even the 32 codewords of 40 kbit/s.
    for (unsigned i = 0; i < 60; ++i)
      codewords.push_back((i * 7 + 3) % (1u << bits_per_codeword(rate)));
    const auto payload = pack_codewords(codewords.data(), codewords.size(), rate, 0);
    EXPECT_EQ(payload.size(), payload_bytes(codewords.size(), rate));
    auto back = unpack_codewords(payload.data(), payload.size(), rate);
    // Unpacking returns whole groups. At 16 and 32 kbit/s 60 codewords are padded to 64, and the
    // extra four have to go before the comparison.
    back.resize(codewords.size());
    EXPECT_EQ(back, codewords) << name(Law::alaw, rate);
  }
}

TEST(G726Packing, UnusedTopBitsAndTrailingBytesChangeNothing) {
  const auto pcm = speech_like(120);
  for (Rate rate : all_rates) {
    auto payload = encode_payload(pcm.data(), pcm.size(), Law::mulaw, rate);
    std::vector<std::int16_t> clean(payload_samples(payload.size(), rate));
    decode_payload(payload.data(), payload.size(), Law::mulaw, rate, clean.data(), clean.size());
    // Ten 3-bit or six 5-bit codewords fill 30 of a group's 32 bits, which leaves the top two bits
    // of its first byte free. The other two rates use all 32 bits, so setting these there would
    // alter the first codeword.
    if (rate == Rate::kbit24 || rate == Rate::kbit40) {
      for (std::size_t g = 0; g < payload.size(); g += 4) payload[g] |= 0xC0;
    }
    // Three bytes are one short of a group, so they must add no samples.
    payload.insert(payload.end(), {0xFF, 0x00, 0x77});
    // The spare room is as large as the biggest group, 16 samples, so that a wrongly decoded extra
    // group would show in the returned count instead of being cut off by the capacity.
    std::vector<std::int16_t> dirty(clean.size() + 16);
    EXPECT_EQ(decode_payload(payload.data(), payload.size(), Law::mulaw, rate, dirty.data(),
                             dirty.size()),
              clean.size());
    dirty.resize(clean.size());
    EXPECT_EQ(dirty, clean) << name(Law::mulaw, rate);
  }
}

// Decodes the second payload alone and again after the first one. Any state kept between
// decode_payload calls would make the two results differ.
TEST(G726Payload, EveryPayloadStartsFromTheResetState) {
  const auto pcm = speech_like(800);
  for (Rate rate : all_rates) {
    const auto first = encode_payload(pcm.data(), 400, Law::alaw, rate);
    const auto second = encode_payload(pcm.data() + 400, 400, Law::alaw, rate);
    // At 40 kbit/s 400 samples round up to 67 groups, or 402 samples; the capacity of 400 cuts off
    // the two padding samples.
    std::vector<std::int16_t> alone(400), after(400), scratch(400);
    decode_payload(second.data(), second.size(), Law::alaw, rate, alone.data(), alone.size());
    decode_payload(first.data(), first.size(), Law::alaw, rate, scratch.data(), scratch.size());
    decode_payload(second.data(), second.size(), Law::alaw, rate, after.data(), after.size());
    EXPECT_EQ(alone, after) << name(Law::alaw, rate);
    // The encoder side too: a payload's codewords do not depend on what came before.
    Encoder continuing(Law::alaw, rate);
    for (int i = 0; i < 400; ++i) continuing.encode(pcm[i]);
    // After 400 samples the encoder has adapted to the signal. The reset has to bring it back to
    // where a new encoder starts, or the codewords below would differ from those of the second
    // payload.
    continuing.reset();
    std::vector<unsigned> again;
    for (int i = 400; i < 800; ++i) again.push_back(continuing.encode(pcm[i]));
    auto expected = unpack_codewords(second.data(), second.size(), rate);
    // Drops the codewords that only pad the last group, as at 40 kbit/s, where 402 come back for
    // 400 samples.
    expected.resize(again.size());
    EXPECT_EQ(again, expected);
  }
}

TEST(G726Payload, OutputNeverExceedsTheCapacity) {
  const std::vector<std::uint8_t> payload(1024, 0x3C);
  // The fill value is a marker: it must still stand just behind the last sample that the decoder
  // was allowed to write.
  std::vector<std::int16_t> out(2048 + 8, 0x1234);
  // The payload holds 2048 samples. A capacity of 100 is no multiple of the 8 samples in a group,
  // so decoding has to stop in the middle of one.
  EXPECT_EQ(
      decode_payload(payload.data(), payload.size(), Law::alaw, Rate::kbit32, out.data(), 100),
      100u);
  EXPECT_EQ(out[100], 0x1234);
  EXPECT_EQ(decode_payload(payload.data(), payload.size(), Law::alaw, Rate::kbit32, out.data(), 0),
            0u);
}

TEST(G711Law, CodesSurviveExpansionAndCompression) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    EXPECT_EQ(alaw_from_uniform13(alaw_to_uniform13(c)), c) << code;
    // u-law has two codes for zero; 0x7F (-0) comes back as 0xFF (+0).
    EXPECT_EQ(mulaw_from_uniform14(mulaw_to_uniform14(c)), code == 0x7F ? 0xFF : c) << code;
  }
  EXPECT_EQ(mulaw_to_uniform14(0x80), 8031);
  EXPECT_EQ(mulaw_to_uniform14(0x00), -8031);
  EXPECT_EQ(mulaw_to_uniform14(0xFF), 0);
  EXPECT_EQ(alaw_to_uniform13(0xAA), 4032);
  EXPECT_EQ(alaw_to_uniform13(0x2A), -4032);
  EXPECT_EQ(alaw_to_uniform13(0xD5), 1);
  EXPECT_EQ(alaw_to_uniform13(0x55), -1);
  // Inputs beyond the outermost levels, 8031 for u-law and 4032 for A-law, saturate at the end
  // code of their sign instead of wrapping.
  EXPECT_EQ(mulaw_from_uniform14(20000), 0x80);
  EXPECT_EQ(alaw_from_uniform13(-20000), 0x2A);
}

// The loop checks the direction of each step by the expanded value, not by the code, because
// neighbouring codes do not rise in the order of their levels. The outermost codes are left out
// there, as they have no further level and must return themselves.
TEST(G711Law, StepsMoveOneLevelAndHoldAtTheEnds) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const int a = alaw_to_uniform13(c);
    if (c != 0xAA) {
      EXPECT_GT(alaw_to_uniform13(alaw_step(c, +1)), a) << code;
    }
    if (c != 0x2A) {
      EXPECT_LT(alaw_to_uniform13(alaw_step(c, -1)), a) << code;
    }
    const int m = mulaw_to_uniform14(c);
    if (c != 0x80) {
      EXPECT_GT(mulaw_to_uniform14(mulaw_step(c, +1)), m) << code;
    }
    if (c != 0x00) {
      EXPECT_LT(mulaw_to_uniform14(mulaw_step(c, -1)), m) << code;
    }
  }
  EXPECT_EQ(alaw_step(0xAA, +1), 0xAA);
  EXPECT_EQ(alaw_step(0x2A, -1), 0x2A);
  EXPECT_EQ(mulaw_step(0x80, +1), 0x80);
  EXPECT_EQ(mulaw_step(0x00, -1), 0x00);
  // A-law has no zero level, so the step down from +1 lands on -1.
  EXPECT_EQ(alaw_step(0xD5, -1), 0x55);
  // The step down from +0 must skip 0x7F, which also expands to zero, or the value would not
  // change. The step up from -0 skips 0xFF for the same reason.
  EXPECT_EQ(mulaw_step(0xFF, -1), 0x7E);
  EXPECT_EQ(mulaw_step(0x7F, +1), 0xFE);
}

// Decoding to PCM and coding that PCM again gives back the same codewords:
// the synchronous coding adjustment keeps tandem codings from drifting.
TEST(G726Codec, SynchronousTandemCodingReproducesTheCodewords) {
  const auto speech = speech_like(8000);
  const auto sine = tone(4000, 1020, 9000);
  for (Law law : both_laws) {
    for (Rate rate : all_rates) {
      for (const auto* signal : {&speech, &sine}) {
        const auto first = encode_all(*signal, law, rate);
        const auto second = encode_all(decode_all(first, law, rate), law, rate);
        // Counting the matches makes a failure report how many codewords survived, not two long
        // vectors.
        std::size_t same = 0;
        for (std::size_t i = 0; i < first.size(); ++i) same += first[i] == second[i];
        EXPECT_EQ(same, first.size()) << name(law, rate);
      }
    }
  }
}

// The floors sit a few dB under the figures measured when the codec was
// written (see bench/nuvadec/README.md).
TEST(G726Codec, RoundTripSignalToNoiseStaysAboveTheMeasuredFloor) {
  // Each rate has its own pair of floors, applied to both laws alike. Tone and speech are judged
  // separately because speech scores lower at every rate.
  struct Floor {
    Rate rate;
    double tone_db, speech_db;
  } floors[] = {{Rate::kbit16, 20, 10},
                {Rate::kbit24, 24, 13},
                {Rate::kbit32, 30, 20},
                {Rate::kbit40, 34, 26}};
  const auto speech = speech_like(16000);
  const auto sine = tone(8000, 1020, 9000);
  for (Law law : both_laws) {
    for (const Floor& f : floors) {
      const double tone_snr = snr_db(sine, round_trip(sine, law, f.rate), 200);
      const double speech_snr = snr_db(speech, round_trip(speech, law, f.rate), 200);
      // The figures are printed on success too, so the margin above each floor can be read before
      // a floor is changed.
      std::printf("%-20s tone %5.1f dB  speech %5.1f dB\n", name(law, f.rate).c_str(), tone_snr,
                  speech_snr);
      EXPECT_GE(tone_snr, f.tone_db) << name(law, f.rate);
      EXPECT_GE(speech_snr, f.speech_db) << name(law, f.rate);
    }
  }
}

// There are no expectations here: the decoder only has to get through the input without crashing.
TEST(G726Codec, RobustToAnyCodewordSequence) {
  // The generator is seeded once and runs on through all laws and rates, so each decoder meets
  // different codewords while every run of the test repeats the same ones.
  std::uint32_t seed = 7;
  for (Law law : {Law::alaw, Law::mulaw, Law::uniform}) {
    for (Rate rate : all_rates) {
      Decoder decoder(law, rate);
      for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Long runs of the largest codewords drive every state variable to its limits.
        decoder.decode(i % 3000 < 1500 ? (1u << (bits_per_codeword(rate) - 1)) - 1 : seed >> 16);
      }
    }
  }
}
