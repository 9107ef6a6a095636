#pragma once
// The latest decoded picture of a control that has a picture consumer: the
// display thread stores each one, the host copies it out (GetPicture).
#include <cstdint>
#include <mutex>
#include <vector>

#include "vistrel_media.h"

namespace vistrel {

class LatestPicture {
 public:
  // Display thread: keeps a copy; returns the picture as stored (its
  // sequence number set, data pointing at the caller's bytes).
  ZelVSPicture Store(const uint8_t* data, int32_t width, int32_t height, int64_t decode_time_us);
  // S_OK, S_FALSE, E_INVALIDARG, E_POINTER as IZelVSMediaTap::GetPicture.
  HRESULT CopyTo(uint64_t newer_than, uint8_t* buffer, int32_t buffer_size,
                 ZelVSPicture* picture) const;
  // Forgets the picture (the sequence goes on counting).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  ZelVSPicture info_{};  // data unused; sequence 0: none yet
  uint64_t sequence_ = 0;
};

}  // namespace vistrel
