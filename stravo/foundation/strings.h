#pragma once
// Bounded string operations and null-safe memory operations. All of them
// work in storage the caller owns and never allocate. A null pointer or a
// negative size is a broken assumption and ends the process (program_bug).
#include <cstdint>

namespace stravo {

// Copies at most size - 1 characters and always terminates. A size <= 0 or
// a null destination copies nothing.
char* StrCopy(char* destination, const char* source, int32_t size);

// StrCopy of at most count characters of source.
char* StrNCopy(char* destination, const char* source, int32_t size, int32_t count);

// Appends source into what is left of size after the current text.
char* StrCat(char* destination, const char* source, int32_t size);

// Copy count bytes; MemMove allows the ranges to overlap.
void* MemCopy(void* destination, const void* source, int32_t count);
void* MemMove(void* destination, const void* source, int32_t count);

// The length of text. A null text is logged with the caller's place
// ("StrLen( NULL ): File: %s, Line: %i") before the program_bug.
int32_t StrLen(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Fills size bytes with zeros; a null block or a size of 0 or less is
// logged ("ZeroMem( 0x%X, %d ): File: %s, Line: %i") before the program_bug.
void* ZeroMem(void* block, int32_t size, const char* file = __builtin_FILE(),
              int line = __builtin_LINE());

// Makes text the empty string; null is logged
// ("ZeroStr( 0x%X ): File: %s, Line: %i") before the program_bug.
char* ZeroStr(char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace stravo
