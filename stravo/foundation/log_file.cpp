#include "foundation/log_file.h"

#include <cstdio>
#include <cstring>

#include "foundation/paths.h"
#include "foundation/reports.h"
#include "foundation/strings.h"
#include "kernel/current_directory.h"

namespace stravo {
namespace {

constexpr char kLockName[] = "LogFile";
constexpr char kTempSuffix[] = ".temp";
constexpr int kLineBufferSize = 4096;
constexpr int kCopyBufferSize = 16384;

// Byte offset of the first line to keep: lines are dropped from the front
// while the bytes after them still come to keep or more.
bool FindCut(std::FILE* file, int64_t size, int64_t keep, int64_t* cut) {
  char buffer[kLineBufferSize];
  int64_t remaining = size;
  int64_t offset = 0;
  // Lines longer than the buffer arrive in pieces; only a piece that ends
  // in a newline closes a line.
  while (std::fgets(buffer, sizeof buffer, file)) {
    const size_t length = std::strlen(buffer);
    offset += static_cast<int64_t>(length);
    remaining -= static_cast<int64_t>(length);
    const bool line_ends = length > 0 && buffer[length - 1] == '\n';
    if ((line_ends || std::feof(file)) && remaining < keep) {
      *cut = offset;
      return true;
    }
  }
  if (std::ferror(file)) return false;
  *cut = offset;
  return true;
}

bool CopyRest(std::FILE* from, std::FILE* to) {
  char buffer[kCopyBufferSize];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, from)) > 0)
    if (std::fwrite(buffer, 1, count, to) != count) return false;
  return !std::ferror(from);
}

}  // namespace

LogFile::LogFile(const char* name) : SynchronizedInst<LogFile>(kLockName) {
  StrCopy(path_, kit::platform::CurrentDirectory().c_str(), sizeof path_);
  PathAppend(path_, name, sizeof path_);
}

bool LogFile::Write(bool stamp, const char* text) {
  SemaphoreLock lock(InstLock(), __FILE__, __LINE__);
  const int32_t count = write_counter_++;
  if (count % kTrimInterval == 0) Trim(kTrimMaximum, kTrimKeep);
  return WriteLogLine(path_, text, stamp, true);
}

bool LogFile::Trim(int32_t maximum, int32_t keep) {
  const int32_t size = FileSize(path_);
  if (size <= 0) return false;
  if (size <= maximum) return true;

  std::FILE* log = std::fopen(path_, "r");
  if (!log) return false;
  char temp_path[kPathSize];
  StrCopy(temp_path, path_, sizeof temp_path);
  StrCat(temp_path, kTempSuffix, sizeof temp_path);
  std::FILE* temp = std::fopen(temp_path, "w");
  if (!temp) {
    std::fclose(log);
    return false;
  }

  int64_t cut = 0;
  bool ok = FindCut(log, size, keep, &cut) &&
            std::fseek(log, static_cast<long>(cut), SEEK_SET) == 0 && CopyRest(log, temp);
  std::fclose(log);
  ok = std::fclose(temp) == 0 && ok;
  // The log is replaced only by a complete copy; a failed one is discarded.
  if (ok) ok = std::rename(temp_path, path_) == 0;
  if (!ok) std::remove(temp_path);
  return ok;
}

}  // namespace stravo
