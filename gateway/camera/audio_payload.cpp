#include "camera/camera_types.h"

#include "g711_law.h"
#include "nuvadec.h"

namespace kit::gateway {

std::shared_ptr<const SoundBlock> AudioPayload::Pcm() const {
  if (decoded_) return pcm_;
  decoded_ = true;
  if (data == nullptr || size == 0) return nullptr;
  // 2 bits per sample at the lowest rate: 4 samples of 2 bytes per byte.
  auto pcm = std::make_shared<SoundBlock>(size * 8);
  std::int32_t length = 0;
  if (NVD_Decode_G711(data, static_cast<std::int32_t>(size), pcm->data(),
                      static_cast<std::int32_t>(pcm->size()), &length, audio_law,
                      audio_bit_rate) != 1 ||
      length <= 0)
    return nullptr;
  pcm->resize(static_cast<std::size_t>(length));
  pcm_ = std::move(pcm);
  return pcm_;
}

std::shared_ptr<const SoundBlock> AudioPayload::G711() const {
  if (companded_) return g711_;
  companded_ = true;
  const auto pcm = Pcm();
  if (!pcm) return nullptr;
  auto codes = std::make_shared<SoundBlock>(pcm->size() / 2);
  const auto* samples = reinterpret_cast<const std::int16_t*>(pcm->data());
  // The decoder's samples are the law's levels scaled up to 16 bits: the
  // codes come back exactly.
  for (std::size_t i = 0; i < codes->size(); ++i)
    (*codes)[i] = audio_law == 1 ? nuvadec::g726::mulaw_from_uniform14(samples[i] >> 2)
                                 : nuvadec::g726::alaw_from_uniform13(samples[i] >> 3);
  g711_ = std::move(codes);
  return g711_;
}

}  // namespace kit::gateway
