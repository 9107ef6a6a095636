#include "interface/core_api.h"

#include "foundation/date_order.h"
#include "foundation/exception.h"
#include "foundation/library_foundation.h"

namespace stravo {

CoreAPI::CoreAPI() { DetectDateOrder(); }

CoreAPI::~CoreAPI() {
  for (auto& [handle, server] : handles.RemoveAll()) server->Shutdown();
}

HandleTable::ServerPtr ServerOf(uint32_t inst_ptr) {
  HandleTable::ServerPtr server;
  if (inst_ptr != 0) server = CoreAPI::Instance(__FILE__, __LINE__)->Handles().Find(inst_ptr);
  if (!server) RaiseRuntimeError(__FILE__, __LINE__, "inst_ptr!=NULL");
  return server;
}

// POSIX sockets need no start-up; SIGPIPE is kept away per send instead of
// by changing the host's signal disposition.
struct StravoLibrary::Parts {
  FoundationScope foundation;
  CoreAPI core;
};

StravoLibrary::StravoLibrary() : parts(new Parts) {}

StravoLibrary::~StravoLibrary() { delete parts; }

}  // namespace stravo
