/*
 * Creates and destroys the exception log and the ExceptionManager as a pair, and publishes the log
 * through an atomic pointer that also serves as the mark of a live scope.
 */
#include "foundation/library_foundation.h"

#include <atomic>
#include <cstdlib>

#include "foundation/exception_manager.h"
#include "foundation/log_file.h"
#include "foundation/reports.h"

namespace stravo {
namespace {

std::atomic<LogFile*> g_exception_log{nullptr};

}  // namespace

FoundationScope::FoundationScope() {
  if (g_exception_log.load()) program_bug(__FILE__, __LINE__);
  SetTraceTarget(TraceTargetFrom(std::getenv(kTraceTargetVariable)));
  g_exception_log.store(new LogFile(kExceptionLogName));
  manager_ = new ExceptionManager();
}

FoundationScope::~FoundationScope() {
  // The manager goes first: its destructor removes the allocation handler, which would otherwise
  // log to a deleted file object.
  delete manager_;
  delete g_exception_log.exchange(nullptr);
}

LogFile* ExceptionLog() { return g_exception_log.load(); }

}  // namespace stravo
