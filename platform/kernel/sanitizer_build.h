#pragma once
// Whether this translation unit is built with AddressSanitizer or
// ThreadSanitizer (gcc defines __SANITIZE_*, clang answers __has_feature).
// Code that replaces or bypasses the allocator takes a different path under
// them, whose allocators are their own.
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KERNEL_ADDRESS_SANITIZER
#define KERNEL_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KERNEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KERNEL_THREAD_SANITIZER 1
#endif
#endif
#ifndef KERNEL_THREAD_SANITIZER
#define KERNEL_THREAD_SANITIZER 0
#endif
