/*
 * Keeps one copy of the newest picture under a mutex. Store copies the pixels and stamps them from
 * a rising counter; CopyTo compares that stamp with the one the caller saw last, so an unchanged
 * picture costs no copy. Clear frees the memory, and CopyTo then answers S_FALSE until the next
 * Store.
 */
#include "control/latest_picture.h"

#include <cstring>

#include "dib/dib_stride.h"

namespace vistrel {

ZelVSPicture LatestPicture::Store(const uint8_t* data, int32_t width, int32_t height,
                                  int64_t decode_time_us) {
  const int32_t stride = kit::platform::DibStride(width);
  ZelVSPicture picture{data, width, height, stride, stride * height, 0, decode_time_us};
  std::lock_guard lock(mutex_);
  // The buffer grows to the largest picture once and is reused.
  if (bytes_.size() < static_cast<size_t>(picture.size)) bytes_.resize(picture.size);
  std::memcpy(bytes_.data(), data, picture.size);
  picture.sequence = ++sequence_;
  info_ = picture;
  return picture;
}

HRESULT LatestPicture::CopyTo(uint64_t newer_than, uint8_t* buffer, int32_t buffer_size,
                              ZelVSPicture* picture) const {
  if (picture == nullptr || buffer == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (info_.sequence == 0 || info_.sequence <= newer_than) return S_FALSE;
  *picture = info_;
  // The picture's details are already filled in, so a caller with a short buffer learns the size
  // it needs and can ask again.
  if (buffer_size < info_.size) {
    picture->data = nullptr;
    return E_INVALIDARG;
  }
  std::memcpy(buffer, bytes_.data(), info_.size);
  picture->data = buffer;
  return S_OK;
}

void LatestPicture::Clear() {
  std::lock_guard lock(mutex_);
  info_ = {};
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace vistrel
