/*
 * Joins a name to a path inside a fixed-size buffer and reads file sizes through stat.
 */
#include "foundation/paths.h"

#include <sys/stat.h>
#include <cstdint>
#include <cstring>

#include "foundation/reports.h"
#include "foundation/strings.h"

namespace stravo {
namespace {

constexpr char kSeparator[] = "/";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

char* PathAppend(char* path, const char* name, int32_t size) {
  if (!name) program_bug(__FILE__, __LINE__);
  if (!path || size <= 0) return path;
  // Handled apart because the separator test below reads path[used - 1], which needs at least one
  // character.
  if (path[0] == '\0') return StrCopy(path, name, size);
  const size_t used = strnlen(path, static_cast<size_t>(size));
  // When no terminator lies within size, used equals size and no separator is added. "/tmp" gains
  // a "/" before the name, "/tmp/" does not.
  if (used < static_cast<size_t>(size) && !IsSeparator(path[used - 1]))
    StrCat(path, kSeparator, size);
  return StrCat(path, name, size);
}

int32_t FileSize(const char* path) {
  if (!path) return -1;
  struct stat info {};
  if (stat(path, &info) != 0) return -1;
  // Clamped, so that a huge file does not turn into a negative size that looks like a failure.
  return info.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.st_size);
}

}  // namespace stravo
