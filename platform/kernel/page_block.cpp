#include "kernel/page_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "kernel/sanitizer_build.h"

namespace kit::platform {
namespace {

// Under AddressSanitizer the blocks come from its allocator instead, whose
// red zones catch a write past the end that spare room in the last page
// would hide; its own allocator has none of glibc's thresholds.
constexpr bool kBlocksFromHeap = KERNEL_ADDRESS_SANITIZER;

void* MapZeroPages(std::size_t bytes) {
  if (kBlocksFromHeap) return std::calloc(1, bytes);
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapPages(void* pages, std::size_t bytes) {
  if (kBlocksFromHeap)
    std::free(pages);
  else
    munmap(pages, bytes);
}

}  // namespace

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool PageBlock::Allocate(std::size_t bytes) {
  Release();
  if (bytes == 0) return false;
  data_ = static_cast<uint8_t*>(MapZeroPages(bytes));
  if (data_) size_ = bytes;
  return data_ != nullptr;
}

void PageBlock::Release() {
  if (data_) UnmapPages(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kit::platform
