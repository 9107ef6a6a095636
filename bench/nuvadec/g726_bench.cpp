// G.726 decoding and encoding, samples per second per rate and law.
#include <benchmark/benchmark.h>

#include <vector>

#include "g726_codec.h"
#include "test_signals.h"

namespace {

using nuvadec::g726::Law;
using nuvadec::g726::Rate;

constexpr std::size_t payload_bytes = 1024;  // the largest payload the stream carries

void BM_G726DecodePayload(benchmark::State& state) {
  const auto law = static_cast<Law>(state.range(0));
  const auto rate = static_cast<Rate>(state.range(1));
  const std::size_t samples = nuvadec::g726::payload_samples(payload_bytes, rate);
  const auto speech = nuvadec::test::speech_like(samples);
  const auto payload = nuvadec::g726::encode_payload(speech.data(), samples, law, rate);
  std::vector<std::int16_t> out(samples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nuvadec::g726::decode_payload(payload.data(), payload.size(), law, rate, out.data(), out.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

void BM_G726EncodePayload(benchmark::State& state) {
  const auto law = static_cast<Law>(state.range(0));
  const auto rate = static_cast<Rate>(state.range(1));
  const std::size_t samples = nuvadec::g726::payload_samples(payload_bytes, rate);
  const auto speech = nuvadec::test::speech_like(samples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nuvadec::g726::encode_payload(speech.data(), samples, law, rate));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

void rates_and_laws(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"law", "rate"});
  for (int law : {0, 1}) {
    for (int rate = 0; rate <= 3; ++rate) bench->Args({law, rate});
  }
}

BENCHMARK(BM_G726DecodePayload)->Apply(rates_and_laws);
BENCHMARK(BM_G726EncodePayload)->Apply(rates_and_laws);

}  // namespace
