/*
 * Keeps the shared server objects under one lock. Remove and RemoveAll move the references out to
 * the caller, so an object released for the last time there is destroyed after the lock is gone.
 */
#include "interface/handle_table.h"

#include <utility>

namespace stravo {

HandleTable::HandleTable() : lock("handle_table", true) {}

uint32_t HandleTable::Add(ServerPtr server) {
  SemaphoreLock guard(lock, __FILE__, __LINE__);
  // After 4294967295 the counter wraps to 0, which is skipped like any number still in the table.
  do {
    ++last_handle;
  } while (last_handle == 0 || servers.count(last_handle) != 0);
  servers.emplace(last_handle, std::move(server));
  return last_handle;
}

HandleTable::ServerPtr HandleTable::Find(uint32_t handle) {
  SemaphoreLock guard(lock, __FILE__, __LINE__);
  const auto found = servers.find(handle);
  return found == servers.end() ? nullptr : found->second;
}

HandleTable::ServerPtr HandleTable::Remove(uint32_t handle) {
  SemaphoreLock guard(lock, __FILE__, __LINE__);
  const auto found = servers.find(handle);
  if (found == servers.end()) return nullptr;
  ServerPtr server = std::move(found->second);
  servers.erase(found);
  return server;
}

std::unordered_map<uint32_t, HandleTable::ServerPtr> HandleTable::RemoveAll() {
  SemaphoreLock guard(lock, __FILE__, __LINE__);
  return std::exchange(servers, {});
}

}  // namespace stravo
