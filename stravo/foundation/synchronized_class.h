#pragma once
// Gives a singleton class one lock, shared by the class, and the registered
// instance. The first object constructed registers itself; the lock exists
// from construction to destruction. Where both a class lock and an instance
// lock are taken, the class lock comes first.
#include <atomic>

#include "foundation/reports.h"
#include "foundation/semaphore.h"

namespace stravo {

template <class T>
class SynchronizedClass {
 public:
  static constexpr char kClassLockName[] = "SynchronizedClass";

  SynchronizedClass() {
    // A lock left by an earlier object is dropped, not freed: someone may
    // still be inside it.
    class_lock_.exchange(new Semaphore(kClassLockName, true));
    SynchronizedClass* expected = nullptr;
    instance_.compare_exchange_strong(expected, this);
  }

  virtual ~SynchronizedClass() {
    SynchronizedClass* expected = this;
    instance_.compare_exchange_strong(expected, nullptr);
    delete class_lock_.exchange(nullptr);
  }

  SynchronizedClass(const SynchronizedClass&) = delete;
  SynchronizedClass& operator=(const SynchronizedClass&) = delete;

  // The class lock; a program_bug when none exists.
  static Semaphore& ClassLock() {
    Semaphore* lock = class_lock_.load();
    if (!lock) program_bug(__FILE__, __LINE__);
    return *lock;
  }

  static bool HasClassLock() { return class_lock_.load() != nullptr; }

  // The registered instance. Without a class lock, or without an instance
  // ("Dereference NULL instance pointer of \"%s\": File: %s, Line: %i" with
  // the caller's place), a program_bug.
  static T* Instance(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    Semaphore* lock = class_lock_.load();
    if (!lock) program_bug(__FILE__, __LINE__);
    SynchronizedClass* instance = instance_.load();
    if (!instance) {
      LogPlain("Dereference NULL instance pointer of \"%s\": File: %s, Line: %i", lock->Name(),
               file, line);
      program_bug(__FILE__, __LINE__);
    }
    return static_cast<T*>(instance);
  }

 private:
  static inline std::atomic<Semaphore*> class_lock_{nullptr};
  static inline std::atomic<SynchronizedClass*> instance_{nullptr};
};

}  // namespace stravo
