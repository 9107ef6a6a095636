// The video decoder objects behind the library's 32-bit handles.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "mpeg4_decoder.h"

namespace nuvadec {

// One decoder object; its calls are serialised by its own lock so that
// independent decoders never wait for each other.
struct DecoderObject {
  std::mutex lock;
  video::Mpeg4Decoder decoder;
};

class DecoderTable {
 public:
  // The new object's handle, never 0.
  std::uint32_t add(std::shared_ptr<DecoderObject> object);
  // The object, or null for an unknown handle. Callers keep it alive while
  // they use it, even if another thread removes it meanwhile.
  std::shared_ptr<DecoderObject> find(std::uint32_t handle) const;
  std::shared_ptr<DecoderObject> remove(std::uint32_t handle);

  static DecoderTable& instance();

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint32_t, std::shared_ptr<DecoderObject>> objects_;
  std::uint32_t last_handle_ = 0;
};

}  // namespace nuvadec
