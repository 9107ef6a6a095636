#include "foundation/exception_manager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "foundation/allocation.h"
#include "foundation/library_foundation.h"
#include "foundation/log_file.h"
#include "foundation/reports.h"

namespace stravo {
namespace {

constexpr int kLogBufferSize = 1024;
constexpr char kMemoryExhaustedFormat[] = "Memory not enough when allocating %zu bytes of memory!";

}  // namespace

ExceptionManager::ExceptionManager() {
  reserve_.store(std::malloc(kReserveSize));
  // Installed after the reserve is in place, so that the first failure finds it.
  previous_handler_ = std::set_new_handler(&ExceptionManager::NewHandler);
}

ExceptionManager::~ExceptionManager() {
  // Unhooked first, so that a later failure does not call into a manager that is going away.
  std::set_new_handler(previous_handler_);
  std::free(reserve_.exchange(nullptr));
}

// The exchange hands the pointer to one caller only, so threads failing together cannot free it
// twice; later calls free null, which does nothing.
void ExceptionManager::OnAllocationFailure(size_t size) {
  // Logging needs memory of its own: give it the reserve.
  std::free(reserve_.exchange(nullptr));
  LogException(kMemoryExhaustedFormat, size);
}

void ExceptionManager::NewHandler() {
  Instance(__FILE__, __LINE__)->OnAllocationFailure(detail::FailedAllocationSize());
  // Returning would make operator new try again, for ever.
  throw std::bad_alloc();
}

bool LogException(const char* format, ...) {
  if (!ExceptionManager::HasClassLock()) program_bug(__FILE__, __LINE__);
  char text[kLogBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  SemaphoreLock lock(ExceptionManager::ClassLock(), __FILE__, __LINE__);
  Trace(TraceTopic::kFault, "%s\n", text);
  LogFile* log = ExceptionLog();
  if (!log) program_bug(__FILE__, __LINE__);
  return log->Write(true, text);
}

void* MemAlloc(size_t size) {
  // malloc(0) may return null, which would pass for exhaustion, so one byte is requested instead.
  void* block = std::malloc(size ? size : 1);
  if (!block && ExceptionManager::HasClassLock())
    ExceptionManager::Instance(__FILE__, __LINE__)->OnAllocationFailure(size);
  return block;
}

void MemFree(void* block) { std::free(block); }

}  // namespace stravo
