#include "camera/camera_types.h"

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

}  // namespace kit::gateway
