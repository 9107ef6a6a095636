#pragma once
// Memory straight from the system in whole pages, for the large buffers a
// connection holds while it lasts (frame storage, pictures, stream buffers).
//
// Blocks this large from the C heap do not reliably go back when freed:
// glibc raises its mmap and trim thresholds to the largest block it has
// handed back, after which such blocks come from its per-thread heaps and
// their pages stay resident there. A host whose connections come and go
// would grow with every round. A page block is unmapped when it goes, and
// starts out zero without a page of it being touched.
#include <cstddef>
#include <cstdint>

namespace kit::platform {

class PageBlock {
 public:
  PageBlock() = default;
  ~PageBlock() { Release(); }
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  // Replaces what the block held with `bytes` zero bytes. False, with the
  // block empty, when `bytes` is 0 or the system refuses.
  bool Allocate(std::size_t bytes);
  void Release();

  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kit::platform
