// Our G.726 decoder beside an independent one (libavcodec's linear-output
// "g726" decoder) on the same codewords.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "g726_adpcm.h"
#include "g726_codec.h"
#include "test_signals.h"

using namespace nuvadec::g726;

namespace {

// A freshly opened decoder per call: flushing does not clear all of
// libavcodec's G.726 state, and each decode must start from the reset state.
std::vector<std::int16_t> reference_decode(const std::vector<unsigned>& codewords, Rate rate) {
  const int bits = bits_per_codeword(rate);
  // A continuous most-significant-bit-first bit stream of whole bytes.
  std::vector<std::uint8_t> packet((codewords.size() * bits + 7) / 8 +
                                   AV_INPUT_BUFFER_PADDING_SIZE);
  std::size_t bit = 0;
  for (unsigned c : codewords) {
    for (int b = bits - 1; b >= 0; --b, ++bit) {
      if ((c >> b) & 1) packet[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  context->sample_rate = sample_rate_hz;
  context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  context->bits_per_coded_sample = bits;
  EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  pkt->data = packet.data();
  pkt->size = static_cast<int>(codewords.size() * bits / 8);
  AVFrame* frame = av_frame_alloc();
  std::vector<std::int16_t> out;
  EXPECT_EQ(avcodec_send_packet(context.get(), pkt), 0);
  while (avcodec_receive_frame(context.get(), frame) == 0) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
    out.insert(out.end(), samples, samples + frame->nb_samples);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return out;
}

struct Agreement {
  double exact_share;  // samples with identical values
  int max_difference;
  double snr_db;  // reference as signal, difference as noise
};

Agreement compare(const std::vector<std::int16_t>& reference,
                  const std::vector<std::int16_t>& ours) {
  std::size_t exact = 0;
  int worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    exact += reference[i] == ours[i];
    worst = std::max(worst, std::abs(reference[i] - ours[i]));
  }
  return {static_cast<double>(exact) / static_cast<double>(reference.size()), worst,
          nuvadec::test::snr_db(reference, ours)};
}

}  // namespace

// Our decoder as it stands (the recommendation's arithmetic) against the
// reference. libavcodec departs from the recommendation in two places: it
// rounds the scale-factor mix with the slow factor's fraction bits, and at
// 40 kbit/s it keeps the zero-predictor leakage of the lower rates (2^-8
// instead of 2^-9). The first costs exactness at every rate; the second
// makes the two decoders drift apart at 40 kbit/s, so that rate is compared
// with our core run on libavcodec's leakage. The floors sit under the
// agreement measured when the codec was written (bench/nuvadec/README.md).
TEST(G726Reference, DecodersAgreeOnTheSameCodewords) {
  struct Case {
    Rate rate;
    double uniform_snr_floor;  // dB, no companding
    double law_snr_floor;      // dB, through A-law and u-law
  } cases[] = {{Rate::kbit16, 33, 30}, {Rate::kbit24, 33, 30}, {Rate::kbit32, 32, 30}};
  const auto speech = nuvadec::test::speech_like(8000);  // a multiple of 8 codewords
  for (const Case& c : cases) {
    Encoder encoder(Law::alaw, c.rate);
    std::vector<unsigned> codewords;
    for (std::int16_t s : speech) codewords.push_back(encoder.encode(s));
    const auto reference = reference_decode(codewords, c.rate);
    ASSERT_EQ(reference.size(), codewords.size());
    for (Law law : {Law::uniform, Law::alaw, Law::mulaw}) {
      Decoder decoder(law, c.rate);
      std::vector<std::int16_t> ours;
      for (unsigned w : codewords) ours.push_back(decoder.decode(w));
      const Agreement a = compare(reference, ours);
      std::printf("%d bits, law %d: identical %.1f %%, largest difference %d, SNR %.1f dB\n",
                  bits_per_codeword(c.rate), static_cast<int>(law), 100 * a.exact_share,
                  a.max_difference, a.snr_db);
      EXPECT_GE(a.snr_db, law == Law::uniform ? c.uniform_snr_floor : c.law_snr_floor)
          << bits_per_codeword(c.rate) << " bits, law " << static_cast<int>(law);
    }
  }
}

TEST(G726Reference, FortyKbitAgreesOnTheReferenceLeakage) {
  const auto speech = nuvadec::test::speech_like(8000);
  detail::RateTable table = detail::rate_table(Rate::kbit40);
  table.zero_predictor_leak = 8;
  detail::AdpcmState encoder;
  std::vector<unsigned> codewords;
  for (std::int16_t s : speech) codewords.push_back(detail::encode_sample(encoder, table, s >> 2));
  const auto reference = reference_decode(codewords, Rate::kbit40);
  ASSERT_EQ(reference.size(), codewords.size());
  detail::AdpcmState decoder;
  std::vector<std::int16_t> ours;
  for (unsigned w : codewords) {
    detail::Prediction used{};
    ours.push_back(static_cast<std::int16_t>(
        std::clamp(detail::decode_sample(decoder, table, w, used) * 4, -32768, 32767)));
  }
  const Agreement a = compare(reference, ours);
  std::printf("5 bits, reference leakage: identical %.1f %%, largest difference %d, SNR %.1f dB\n",
              100 * a.exact_share, a.max_difference, a.snr_db);
  EXPECT_GE(a.snr_db, 27);
}
