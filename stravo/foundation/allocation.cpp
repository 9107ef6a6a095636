#include "foundation/allocation.h"

#include <cstdlib>
#include <new>

#include "kernel/sanitizer_build.h"

// Address and thread sanitizers bring operators of their own that pair every
// new with its delete; blocks cross between this library and libstdc++ (a
// string built there and freed here), so a malloc-backed replacement would
// break that pairing. Under them the library keeps the sanitizer's operators.
#define STRAVO_REPLACES_ALLOCATION !(KERNEL_ADDRESS_SANITIZER || KERNEL_THREAD_SANITIZER)

namespace stravo::detail {
namespace {

thread_local size_t t_failed_size = 0;

#if STRAVO_REPLACES_ALLOCATION
void* Allocate(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    t_failed_size = size;
    handler();
  }
}

void* AllocateNoThrow(size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
#endif

}  // namespace

size_t FailedAllocationSize() { return t_failed_size; }

}  // namespace stravo::detail

#if STRAVO_REPLACES_ALLOCATION
// Replacements for the plain and nothrow forms, new and delete alike, so
// that every block they hand out comes from malloc and goes back to free.
void* operator new(std::size_t size) { return stravo::detail::Allocate(size); }
void* operator new[](std::size_t size) { return stravo::detail::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return stravo::detail::AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return stravo::detail::AllocateNoThrow(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif
