#pragma once
// Handles of the exported interface: 32-bit numbers that name server
// objects. Pointers do not fit in 32 bits, so a table maps numbers to
// objects; 0 names none, and a number is not handed out again while the
// counter has not wrapped around.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "foundation/semaphore.h"
#include "network/video_server.h"

namespace stravo {

class HandleTable {
 public:
  using ServerPtr = std::shared_ptr<SorvanVideoServer>;

  HandleTable();

  // A fresh handle for server.
  uint32_t Add(ServerPtr server);
  // The object a handle names, or null.
  ServerPtr Find(uint32_t handle);
  // Takes the object out of the table; null if the handle names none.
  ServerPtr Remove(uint32_t handle);
  // Takes every object out (library unload).
  std::unordered_map<uint32_t, ServerPtr> RemoveAll();

 private:
  Semaphore lock;  // never held while another lock is taken
  std::unordered_map<uint32_t, ServerPtr> servers;
  uint32_t last_handle = 0;
};

}  // namespace stravo
