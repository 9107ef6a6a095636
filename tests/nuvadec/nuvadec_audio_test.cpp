// The library's audio function: G.726 payloads to 16-bit PCM.
#include <gtest/gtest.h>

#include <vector>

#include "g726_codec.h"
#include "nuvadec.h"
#include "test_signals.h"

namespace {

// Passes capacity in bytes, although out is counted in samples. The length starts at -1 so that a
// call which never sets it can be told from one that reports 0.
int32_t decode(const std::vector<std::uint8_t>& payload, std::vector<std::int16_t>& out,
               int32_t capacity, int32_t format, int32_t rate) {
  int32_t length = -1;
  NVD_Decode_G711(payload.data(), static_cast<int32_t>(payload.size()), out.data(), capacity,
                  &length, format, rate);
  return length;
}

}  // namespace

// The lengths follow from codewords of 2, 3, 4 and 5 bits for rates 0 to 3. Four bytes at rate 1
// are 32 bits, so ten whole codewords and 20 bytes of PCM. Payloads of 1 and 3 bytes give nothing,
// even where a codeword would fit.
TEST(NuvadecAudio, OutputLengthIsTwoBytesPerSample) {
  std::vector<std::int16_t> out(8192);
  const struct {
    std::size_t bytes;
    int32_t rate;
    int32_t length;
  } cases[] = {{4, 0, 32},      {4, 1, 20}, {4, 2, 16}, {4, 3, 12},
               {1024, 2, 4096}, {1, 2, 0},  {3, 3, 0},  {0, 0, 0}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> payload(c.bytes, 0x96);
    for (int32_t format : {NVD_AUDIO_ALAW, NVD_AUDIO_MULAW}) {
      EXPECT_EQ(decode(payload, out, 16384, format, c.rate), c.length)
          << c.bytes << " bytes, rate " << c.rate;
    }
  }
}

TEST(NuvadecAudio, DecodesThroughTheSelectedLaw) {
  const auto speech = nuvadec::test::speech_like(2048);
  for (int32_t format : {NVD_AUDIO_ALAW, NVD_AUDIO_MULAW}) {
    for (int32_t rate = 0; rate <= 3; ++rate) {
      const auto law = *nuvadec::g726::law_from_code(format);
      const auto code = *nuvadec::g726::rate_from_code(rate);
      const auto payload = nuvadec::g726::encode_payload(speech.data(), 600, law, code);
      // The first 600 samples need not fill the last group: at rate 0 four bytes hold 16 samples,
      // and 600 / 16 is 37.5. The length is therefore worked out from the payload size, and out is
      // cut to 600 before the comparison.
      std::vector<std::int16_t> expected(600), out(8192);
      ASSERT_EQ(nuvadec::g726::decode_payload(payload.data(), payload.size(), law, code,
                                              expected.data(), 600),
                600u);
      ASSERT_EQ(decode(payload, out, 16384, format, rate),
                static_cast<int32_t>(payload_samples(payload.size(), code) * 2));
      out.resize(600);
      EXPECT_EQ(out, expected);
      EXPECT_GT(nuvadec::test::snr_db(
                    std::vector<std::int16_t>(speech.begin(), speech.begin() + 600), out, 100),
                8);
    }
  }
}

TEST(NuvadecAudio, NeverWritesBeyondTheCapacity) {
  const std::vector<std::uint8_t> payload(1024, 0x3C);
  // At 4 bits the payload holds 2048 samples, or 4096 bytes, so even 4094 is one sample short. An
  // odd capacity rounds down: 101 allows 50 samples, and out[50] must keep its fill value.
  for (int32_t capacity : {0, 1, 100, 101, 4094}) {
    std::vector<std::int16_t> out(2100, 0x7777);
    const int32_t length = decode(payload, out, capacity, NVD_AUDIO_MULAW, NVD_BITRATE_32K);
    EXPECT_EQ(length, capacity / 2 * 2);
    EXPECT_EQ(out[static_cast<std::size_t>(capacity / 2)], 0x7777) << capacity;
  }
}

TEST(NuvadecAudio, InvalidArgumentsGiveNoOutput) {
  const std::vector<std::uint8_t> payload(64, 0x11);
  std::vector<std::int16_t> out(512);
  EXPECT_EQ(decode(payload, out, 1024, 2, 0), 0);
  EXPECT_EQ(decode(payload, out, 1024, -1, 0), 0);
  EXPECT_EQ(decode(payload, out, 1024, 0, 4), 0);
  EXPECT_EQ(decode(payload, out, 1024, 0, -1), 0);
  EXPECT_EQ(decode(payload, out, -2, 0, 0), 0);
  // Called directly, because the helper cannot pass a negative size or null pointers.
  int32_t length = -1;
  EXPECT_EQ(NVD_Decode_G711(payload.data(), -4, out.data(), 1024, &length, 0, 0), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(NVD_Decode_G711(nullptr, 64, out.data(), 1024, &length, 0, 0), 0);
  EXPECT_EQ(NVD_Decode_G711(payload.data(), 64, nullptr, 1024, &length, 0, 0), 0);
  EXPECT_EQ(NVD_Decode_G711(payload.data(), 64, out.data(), 1024, nullptr, 0, 0), 0);
}
