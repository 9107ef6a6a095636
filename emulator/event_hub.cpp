/*
 * Keeps a map from connection number to open event channel and sends to one or all of them while
 * holding its lock. Add and Remove wake WaitForCount, which checks the map size again.
 */
#include "emulator/event_hub.h"

namespace emulator {

void EventHub::Add(uint64_t id, Connection& connection) {
  {
    std::lock_guard lock(mutex_);
    open_[id] = &connection;
  }
  changed_.notify_all();
}

// Waits for a send in progress to finish; afterwards the hub no longer holds the pointer, so the
// connection may be destroyed.
void EventHub::Remove(uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(id);
  }
  changed_.notify_all();
}

bool EventHub::SendTo(uint64_t id, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it != open_.end() && it->second->Send(bytes);
}

int EventHub::SendAll(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  int sent = 0;
  for (auto& [id, connection] : open_)
    if (connection->Send(bytes)) ++sent;
  return sent;
}

int EventHub::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

bool EventHub::WaitForCount(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(open_.size()) >= count; });
}

}  // namespace emulator
