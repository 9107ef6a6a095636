#pragma once
// CoreAPI: the library's global context, one object from load to unload. It
// owns the handle table of the exported interface.
#include "foundation/synchronized_class.h"
#include "interface/handle_table.h"

namespace stravo {

class CoreAPI : public SynchronizedClass<CoreAPI> {
 public:
  // Sets the date order that log stamps follow.
  CoreAPI();
  // Shuts down and destroys server objects that callers left behind, so
  // that no receive thread outlives the library.
  ~CoreAPI() override;

  HandleTable& Handles() { return handles; }

 private:
  HandleTable handles;
};

// The live server object a handle names. A handle of 0, or one that names
// no live object, is a caller error: RuntimeError "inst_ptr!=NULL".
HandleTable::ServerPtr ServerOf(uint32_t inst_ptr);

// The library's load-time objects in their order: the foundation (exception
// log, exception manager), then CoreAPI; destroyed in reverse. The shared
// library holds one from load to unload; tests that link the library's code
// statically make their own, in their scratch directory.
class StravoLibrary {
 public:
  StravoLibrary();
  ~StravoLibrary();
  StravoLibrary(const StravoLibrary&) = delete;
  StravoLibrary& operator=(const StravoLibrary&) = delete;

 private:
  struct Parts;
  Parts* parts;
};

}  // namespace stravo
