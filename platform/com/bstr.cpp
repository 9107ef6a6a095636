// BSTR: a 32-bit byte length, then the UTF-16 characters, then a NUL
// character. The BSTR points at the first character, so it reads as a plain
// NUL-terminated wide text.
#include <cstdlib>
#include <cstring>

#include "vistrel_com.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Texts that large are refused rather than wrapping the 32-bit length.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

std::uint32_t* PrefixOf(BSTR text) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

BSTR AllocateBytes(const void* source, UINT byteLength) {
  if (byteLength > kMaxBytes) return nullptr;
  // Two terminator bytes, plus one more so an odd byte length still ends in
  // a whole NUL character.
  auto* block = static_cast<char*>(std::malloc(kPrefix + byteLength + 3));
  if (block == nullptr) return nullptr;
  const std::uint32_t length = byteLength;
  std::memcpy(block, &length, kPrefix);
  char* data = block + kPrefix;
  if (source != nullptr)
    std::memcpy(data, source, byteLength);
  else
    std::memset(data, 0, byteLength);
  std::memset(data + byteLength, 0, 3);
  return reinterpret_cast<BSTR>(data);
}

UINT WideLength(const OLECHAR* text) {
  UINT n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, WideLength(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocateBytes(bytes, length); }

BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return 0;
  // Allocate before freeing: the source may be the old string itself.
  BSTR fresh = SysAllocStringLen(text, length);
  if (fresh == nullptr) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

BOOL SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (text == nullptr) {
    if (target == nullptr) return 0;
    SysFreeString(*target);
    *target = nullptr;
    return 1;
  }
  return SysReAllocStringLen(target, text, WideLength(text));
}

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text); }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(PrefixOf(text));
}
