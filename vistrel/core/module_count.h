#pragma once
// The library's count of live objects and server locks: while it is above
// zero the module must stay loaded (DllCanUnloadNow answers S_FALSE). Every
// object of the library counts itself for its lifetime; IClassFactory's
// LockServer counts a lock.
namespace vistrel {

void module_add_ref();
void module_release();
long module_count();

// Counts the object it is a member or base of, from construction to
// destruction.
class ModuleCounted {
 public:
  ModuleCounted() { module_add_ref(); }
  ModuleCounted(const ModuleCounted&) : ModuleCounted() {}
  ModuleCounted& operator=(const ModuleCounted&) = default;
  ~ModuleCounted() { module_release(); }
};

}  // namespace vistrel
