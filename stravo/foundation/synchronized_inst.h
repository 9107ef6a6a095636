#pragma once
// Gives every object of a class its own lock, named by the class.
#include "foundation/semaphore.h"

namespace stravo {

template <class T>
class SynchronizedInst {
 public:
  Semaphore& InstLock() { return inst_lock_; }

 protected:
  explicit SynchronizedInst(const char* lock_name) : inst_lock_(lock_name, true) {}
  ~SynchronizedInst() = default;

  Semaphore inst_lock_;
};

}  // namespace stravo
