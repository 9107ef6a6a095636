#pragma once
// A log file that appends one line per write and keeps itself below a size
// limit: every hundredth write (the first, the 101st, ...) first trims a
// file past 716800 bytes to its newest whole lines, fewer than 512000 bytes.
#include <cstdint>

#include "foundation/synchronized_inst.h"

namespace stravo {

class LogFile : public SynchronizedInst<LogFile> {
 public:
  static constexpr int32_t kPathSize = 360;
  static constexpr int32_t kTrimMaximum = 716800;
  static constexpr int32_t kTrimKeep = 512000;
  static constexpr int32_t kTrimInterval = 100;

  // The path is the current directory at this moment joined with name,
  // cut to 360 characters.
  explicit LogFile(const char* name);
  virtual ~LogFile() = default;

  // Appends text and a newline, stamped when stamp is set (see
  // WriteLogLine). Returns whether the line was written.
  virtual bool Write(bool stamp, const char* text);

  // When the file is larger than maximum bytes, drops lines from its front
  // until what remains is smaller than keep bytes. Returns false when the
  // file is missing or empty, or the trim fails (the file is then left as
  // it was); true otherwise.
  bool Trim(int32_t maximum, int32_t keep);

  const char* Path() const { return path_; }
  int32_t WriteCount() const { return write_counter_; }

 private:
  char path_[kPathSize];
  int32_t write_counter_ = 0;
};

}  // namespace stravo
