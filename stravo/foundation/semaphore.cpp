#include "foundation/semaphore.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "foundation/reports.h"
#include "foundation/strings.h"

namespace stravo {
namespace {

constexpr char kAbnormalStateFormat[] = "Abnormal semaphore state: %d, name: \"%s\"";
constexpr char kWaitFailedFormat[] = "Wait failed semaphore( 0x%X ): %s";
constexpr char kSignalFailedFormat[] = "Signal failed semaphore( 0x%X ): %s";
constexpr char kAfterWaitFormat[] = "After wait: File: %s, Line: %d";
constexpr char kBeforeSignalFormat[] = "Before signal: File: %s, Line: %d";

// The event is quoted as a 32-bit handle value in the failure lines.
unsigned HandleText(const kernel::Event* event) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(event));
}

}  // namespace

Semaphore::Semaphore(const char* name, bool initially_free) : state_(initially_free ? 1 : 0) {
  try {
    event_ = std::make_unique<kernel::Event>(kernel::ResetMode::Auto, initially_free);
  } catch (const std::system_error&) {
    runtime_error(__FILE__, __LINE__, "", true);
  } catch (const std::bad_alloc&) {
    runtime_error(__FILE__, __LINE__, "", true);
  }
  StrCopy(name_, name ? name : "", sizeof name_);
  last_place_[0] = '\0';
}

Semaphore::~Semaphore() {
  const int32_t state = state_.load();
  if (state != 0 && state != 1) {
    LogPlain(kAbnormalStateFormat, state, name_);
    program_bug(__FILE__, __LINE__);
  }
}

void Semaphore::Wait() {
  state_.fetch_sub(1);
  if (event_->Wait() != kernel::WaitResult::Signalled) {
    LogPlain(kWaitFailedFormat, HandleText(event_.get()), name_);
    runtime_error(__FILE__, __LINE__, "", true);
  }
}

void Semaphore::Signal() {
  state_.fetch_add(1);
  if (!event_->Set()) {
    LogPlain(kSignalFailedFormat, HandleText(event_.get()), name_);
    runtime_error(__FILE__, __LINE__, "", true);
  }
}

void Semaphore::WaitAt(const char* file, int line) {
  Wait();
  std::snprintf(last_place_, sizeof last_place_, kAfterWaitFormat, file ? file : "", line);
}

void Semaphore::SignalAt(const char* file, int line) {
  std::snprintf(last_place_, sizeof last_place_, kBeforeSignalFormat, file ? file : "", line);
  Signal();
}

SemaphoreLock::SemaphoreLock(Semaphore& semaphore) : SemaphoreLock(semaphore, "", 0) {}

SemaphoreLock::SemaphoreLock(Semaphore& semaphore, const char* file, int line)
    : semaphore_(semaphore), line_(line) {
  StrCopy(file_, file ? file : "", sizeof file_);
  semaphore_.WaitAt(file_, line_);
}

SemaphoreLock::~SemaphoreLock() { semaphore_.SignalAt(file_, line_); }

}  // namespace stravo
