// G.726 decoding and encoding, samples per second per rate and law: our
// codec, and beside it spandsp's G.726 doing the same payload's work (the
// device's packing done by ours around it, or spandsp's own most
// significant bit first packing where that is the device's: 16 and 32
// kbit/s, whose codewords fill the 4-byte groups).
#include <benchmark/benchmark.h>

#include <vector>

#include "g726_codec.h"
#include "spandsp_g726.h"
#include "test_signals.h"

namespace {

using nuvadec::g726::Law;
using nuvadec::g726::Rate;

constexpr std::size_t payload_bytes = 1024;  // the largest payload the stream carries

struct Payload {
  Law law;
  Rate rate;
  std::size_t samples;
  std::vector<std::int16_t> speech;
  std::vector<std::uint8_t> bytes;
};

Payload make_payload(const benchmark::State& state) {
  Payload p{static_cast<Law>(state.range(0)), static_cast<Rate>(state.range(1)), 0, {}, {}};
  p.samples = nuvadec::g726::payload_samples(payload_bytes, p.rate);
  p.speech = nuvadec::test::speech_like(p.samples);
  p.bytes = nuvadec::g726::encode_payload(p.speech.data(), p.samples, p.law, p.rate);
  return p;
}

void BM_G726DecodePayload(benchmark::State& state) {
  const Payload p = make_payload(state);
  std::vector<std::int16_t> out(p.samples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nuvadec::g726::decode_payload(p.bytes.data(), p.bytes.size(), p.law,
                                                           p.rate, out.data(), out.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.samples));
}

void BM_G726EncodePayload(benchmark::State& state) {
  const Payload p = make_payload(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nuvadec::g726::encode_payload(p.speech.data(), p.samples, p.law, p.rate));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.samples));
}

// What a decoder behind spandsp would do: unpack the groups to one codeword
// a byte, decode from a fresh state to law codes, expand the codes.
void BM_G726DecodePayloadSpandsp(benchmark::State& state) {
  const Payload p = make_payload(state);
  std::vector<std::uint8_t> codewords(p.samples);
  std::vector<std::int16_t> out(p.samples);
  std::vector<std::uint8_t> codes(p.samples);
  for (auto _ : state) {
    std::size_t n = 0;
    for (unsigned c : nuvadec::g726::unpack_codewords(p.bytes.data(), p.bytes.size(), p.rate))
      codewords[n++] = static_cast<std::uint8_t>(c);
    g726_state_t s;
    g726_init(&s, nuvadec::test::spandsp_bit_rate(p.rate), nuvadec::test::spandsp_coding(p.law),
              G726_PACKING_NONE);
    const int count = g726_decode(&s, reinterpret_cast<std::int16_t*>(codes.data()),
                                  codewords.data(), static_cast<int>(n));
    for (int i = 0; i < count; ++i)
      out[static_cast<std::size_t>(i)] = nuvadec::test::spandsp_expand(p.law, codes[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.samples));
}

// The same where spandsp's packing is the device's (16 and 32 kbit/s).
void BM_G726DecodePayloadSpandspPacking(benchmark::State& state) {
  const Payload p = make_payload(state);
  std::vector<std::int16_t> out(p.samples);
  std::vector<std::uint8_t> codes(p.samples);
  for (auto _ : state) {
    g726_state_t s;
    g726_init(&s, nuvadec::test::spandsp_bit_rate(p.rate), nuvadec::test::spandsp_coding(p.law),
              G726_PACKING_LEFT);
    const int count = g726_decode(&s, reinterpret_cast<std::int16_t*>(codes.data()), p.bytes.data(),
                                  static_cast<int>(p.bytes.size()));
    for (int i = 0; i < count; ++i)
      out[static_cast<std::size_t>(i)] = nuvadec::test::spandsp_expand(p.law, codes[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.samples));
}

// What an encoder behind spandsp would do: compress to law codes, encode
// from a fresh state to one codeword a byte, pack the groups.
void BM_G726EncodePayloadSpandsp(benchmark::State& state) {
  const Payload p = make_payload(state);
  std::vector<std::uint8_t> codes(p.samples), codewords(p.samples);
  std::vector<unsigned> wide(p.samples);
  for (auto _ : state) {
    for (std::size_t i = 0; i < p.samples; ++i)
      codes[i] = p.law == Law::alaw ? linear_to_alaw(p.speech[i]) : linear_to_ulaw(p.speech[i]);
    g726_state_t s;
    g726_init(&s, nuvadec::test::spandsp_bit_rate(p.rate), nuvadec::test::spandsp_coding(p.law),
              G726_PACKING_NONE);
    g726_encode(&s, codewords.data(), reinterpret_cast<const std::int16_t*>(codes.data()),
                static_cast<int>(p.samples));
    for (std::size_t i = 0; i < p.samples; ++i) wide[i] = codewords[i];
    benchmark::DoNotOptimize(nuvadec::g726::pack_codewords(wide.data(), wide.size(), p.rate, 0));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.samples));
}

void rates_and_laws(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"law", "rate"});
  for (int law : {0, 1}) {
    for (int rate = 0; rate <= 3; ++rate) bench->Args({law, rate});
  }
}

void whole_group_rates(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"law", "rate"});
  for (int law : {0, 1}) {
    for (int rate : {0, 2}) bench->Args({law, rate});
  }
}

BENCHMARK(BM_G726DecodePayload)->Apply(rates_and_laws);
BENCHMARK(BM_G726DecodePayloadSpandsp)->Apply(rates_and_laws);
BENCHMARK(BM_G726DecodePayloadSpandspPacking)->Apply(whole_group_rates);
BENCHMARK(BM_G726EncodePayload)->Apply(rates_and_laws);
BENCHMARK(BM_G726EncodePayloadSpandsp)->Apply(rates_and_laws);

}  // namespace
