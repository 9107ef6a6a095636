/*
 * Wraps the C string and memory calls in argument checks that end the process through program_bug,
 * so the code after a check can rely on its pointers. StrNCopy and StrCat only work out a limit
 * and leave copying and termination to StrCopy. The functions that take a file and line log that
 * place first, because program_bug records the place in this file.
 */
#include "foundation/strings.h"

#include <cstdint>
#include <cstring>

#include "foundation/reports.h"

namespace stravo {
namespace {

constexpr char kStrLenNullFormat[] = "StrLen( NULL ): File: %s, Line: %i";
constexpr char kZeroMemFormat[] = "ZeroMem( 0x%X, %d ): File: %s, Line: %i";
constexpr char kZeroStrFormat[] = "ZeroStr( 0x%X ): File: %s, Line: %i";

// Addresses are quoted as 32-bit hexadecimal in the log lines.
unsigned AddressText(const void* address) {
  // Only the low 32 bits survive on a 64-bit platform: 0x7F0012345678 is logged as 0x12345678.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace

char* StrCopy(char* destination, const char* source, int32_t size) {
  if (!source) program_bug(__FILE__, __LINE__);
  if (!destination || size <= 0) return destination;
  // Reads no further than size - 1 characters: the source need not be
  // terminated within them.
  const size_t length = strnlen(source, static_cast<size_t>(size - 1));
  // memmove keeps the copy correct when source and destination overlap.
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

char* StrNCopy(char* destination, const char* source, int32_t size, int32_t count) {
  if (!source || count < 0) program_bug(__FILE__, __LINE__);
  // The sum is 64-bit because the largest count plus one overflows int32_t. With size 10, count 3
  // gives 4, three characters and the terminator; count 20 gives 10.
  const int64_t bounded = int64_t{count} + 1 < size ? int64_t{count} + 1 : size;
  return StrCopy(destination, source, static_cast<int32_t>(bounded));
}

char* StrCat(char* destination, const char* source, int32_t size) {
  if (!source) program_bug(__FILE__, __LINE__);
  if (!destination || size <= 0) return destination;
  // A destination with no terminator within size gives used == size, so StrCopy gets 0 and changes
  // nothing. With size 8 and "abc", 5 bytes remain: four characters and the terminator.
  const int32_t used = static_cast<int32_t>(strnlen(destination, static_cast<size_t>(size)));
  StrCopy(destination + used, source, size - used);
  return destination;
}

void* MemCopy(void* destination, const void* source, int32_t count) {
  // Null is refused even when count is 0.
  if (!destination || !source || count < 0) program_bug(__FILE__, __LINE__);
  return std::memcpy(destination, source, static_cast<size_t>(count));
}

void* MemMove(void* destination, const void* source, int32_t count) {
  if (!destination || !source || count < 0) program_bug(__FILE__, __LINE__);
  return std::memmove(destination, source, static_cast<size_t>(count));
}

int32_t StrLen(const char* text, const char* file, int line) {
  if (!text) {
    LogPlain(kStrLenNullFormat, file, line);
    program_bug(__FILE__, __LINE__);
  }
  return static_cast<int32_t>(std::strlen(text));
}

void* ZeroMem(void* block, int32_t size, const char* file, int line) {
  if (!block || size <= 0) {
    LogPlain(kZeroMemFormat, AddressText(block), size, file, line);
    program_bug(__FILE__, __LINE__);
  }
  return std::memset(block, 0, static_cast<size_t>(size));
}

char* ZeroStr(char* text, const char* file, int line) {
  if (!text) {
    LogPlain(kZeroStrFormat, AddressText(text), file, line);
    program_bug(__FILE__, __LINE__);
  }
  text[0] = '\0';
  return text;
}

}  // namespace stravo
