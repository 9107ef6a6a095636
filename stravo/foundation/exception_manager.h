#pragma once
// The exception log's writer and the library's answer to memory exhaustion.
//
// ExceptionManager is a singleton (one object while the library is loaded,
// see foundation/library_foundation.h). Its class lock serialises the
// exception log; it keeps a 16384-byte reserve and installs the process's
// allocation-failure handler: the first failure frees the reserve, every
// failure logs "Memory not enough when allocating %zu bytes of memory!",
// and the failed allocation fails (std::bad_alloc from new, null from
// nothrow new and from MemAlloc) instead of being retried.
#include <atomic>
#include <cstddef>
#include <new>

#include "foundation/synchronized_class.h"

namespace stravo {

class ExceptionManager : public SynchronizedClass<ExceptionManager> {
 public:
  static constexpr size_t kReserveSize = 16384;

  ExceptionManager();
  ~ExceptionManager() override;

  // Frees the reserve if still held and logs the failed request.
  void OnAllocationFailure(size_t size);

  bool HoldsReserve() const { return reserve_.load() != nullptr; }

 private:
  static void NewHandler();

  std::atomic<void*> reserve_{nullptr};
  std::new_handler previous_handler_ = nullptr;
};

// Formats into a 1024-byte buffer (longer text is cut) and, holding the
// ExceptionManager's class lock, traces it as "%s\n" and writes it stamped
// to the exception log. Returns whether the file write succeeded. Without
// an ExceptionManager it is a program_bug.
bool LogException(const char* format, ...) __attribute__((format(printf, 1, 2)));

// C-style allocation: null (after the log line) when memory is exhausted.
void* MemAlloc(size_t size);
void MemFree(void* block);

}  // namespace stravo
