#pragma once
// The open event channels, so that events can go out from any thread. Every
// send on an event connection goes through here, under one lock, so that
// lines from the schedule and from Server::SendEvent never interleave.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include "emulator/connection.h"

namespace emulator {

class EventHub {
 public:
  void Add(uint64_t id, Connection& connection);
  void Remove(uint64_t id);
  bool SendTo(uint64_t id, std::string_view bytes);
  int SendAll(std::string_view bytes);
  int count() const;
  bool WaitForCount(int count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint64_t, Connection*> open_;
};

}  // namespace emulator
