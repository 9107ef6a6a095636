#pragma once
// The traffic log: every record in arrival order, with waits for tests.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/emulator.h"

namespace emulator {

class TrafficLog {
 public:
  TrafficLog(std::function<void(const Record&)> sink, bool keep)
      : sink_(std::move(sink)), keep_(keep) {}

  void Add(Record record);
  std::vector<Record> All() const;
  void Clear();
  std::optional<Record> WaitFor(const std::function<bool(const Record&)>& match,
                                std::chrono::milliseconds timeout) const;
  bool WaitForCount(const std::function<bool(const Record&)>& match, size_t count,
                    std::chrono::milliseconds timeout) const;

 private:
  std::function<void(const Record&)> sink_;
  const bool keep_;
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<Record> records_;
};

// One JSON object on one line (no trailing newline). Passwords (of login
// lines and of "net set ... password" commands) are written as "****".
std::string RecordToJson(const Record& record);

}  // namespace emulator
