#pragma once
// Joining file names to paths, and file sizes.
#include <cstdint>

namespace stravo {

// Appends name to path within size: an empty path becomes name alone;
// otherwise a "/" goes between them unless path already ends in "/" or "\".
// (A backslash is an ordinary file-name character here, so it never serves
// as the separator we add.) A null name is a program_bug.
char* PathAppend(char* path, const char* name, int32_t size);

// The file's size in bytes (at most INT32_MAX), or -1 when it cannot be
// examined.
int32_t FileSize(const char* path);

}  // namespace stravo
