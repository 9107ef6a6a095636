// The G.726 decoder with outside payloads: the library call at every rate
// and law (and codes outside them), with output buffers of every size up to
// what the payload needs; the codec's own decoder with the uniform law and
// arbitrary codewords; and the codec beside spandsp's G.726 on the same
// payload, decoded as codewords and encoded as 16-bit PCM, which must agree
// sample for sample.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "g726_codec.h"
#include "nuvadec.h"
#include "spandsp_g726.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::InputReader input(data, size);
  // Law and rate codes mostly in range, sometimes not.
  const int law = static_cast<int>(input.Byte() % 4) - (size % 7 == 0 ? 2 : 0);
  const int rate = static_cast<int>(input.Byte() % 5) - (size % 11 == 0 ? 2 : 0);
  const unsigned room = input.Word();
  const std::string_view payload = input.Rest();
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());

  // Exactly the capacity the call is given, so a write past it is caught.
  const int32_t capacity = static_cast<int32_t>(room % (payload.size() * 6 + 8));
  auto pcm = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity) + 1);
  int32_t written = -1;
  const int32_t ok = NVD_Decode_G711(bytes, static_cast<int32_t>(payload.size()), pcm.get(),
                                     capacity, &written, law, rate);
  if (written < 0 || written > capacity || written % 2 != 0 || (ok == 0 && written != 0))
    __builtin_trap();

  using namespace nuvadec::g726;
  if (const auto known_rate = rate_from_code(rate)) {
    const size_t samples = payload_samples(payload.size(), *known_rate);
    std::vector<int16_t> out(samples);
    if (decode_payload(bytes, payload.size(), Law::uniform, *known_rate, out.data(), out.size()) >
        samples)
      __builtin_trap();
    // Codewords of any value, even wider than the rate's.
    Decoder decoder(law == 0 ? Law::alaw : law == 1 ? Law::mulaw : Law::uniform, *known_rate);
    for (uint8_t codeword : payload) decoder.decode(codeword);

    if (law == 0 || law == 1) {
      const Law known_law = law == 0 ? Law::alaw : Law::mulaw;
      const auto codewords = unpack_codewords(bytes, payload.size(), *known_rate);
      std::vector<int16_t> ours(codewords.size());
      decode_payload(bytes, payload.size(), known_law, *known_rate, ours.data(), ours.size());
      if (ours != nuvadec::test::spandsp_decode({codewords.begin(), codewords.end()}, known_law,
                                                *known_rate))
        __builtin_trap();
      std::vector<int16_t> pcm(payload.size() / 2);
      std::memcpy(pcm.data(), bytes, pcm.size() * 2);
      Encoder encoder(known_law, *known_rate);
      std::vector<uint8_t> encoded;
      for (int16_t sample : pcm) encoded.push_back(static_cast<uint8_t>(encoder.encode(sample)));
      if (encoded != nuvadec::test::spandsp_encode(pcm, known_law, *known_rate)) __builtin_trap();
    }
  }
  return 0;
}
