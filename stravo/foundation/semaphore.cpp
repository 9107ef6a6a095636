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
unsigned HandleText(const kit::platform::WaitableEvent* event) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(event));
}

}  // namespace

// The state counts for the event: only a contended lock waits on it, and
// only a release with waiters sets it, so a free lock costs one atomic
// operation each way. At most one set is ever outstanding (only the holder
// releases), which an auto-reset event keeps until a waiter takes it.
Semaphore::Semaphore(const char* name, bool initially_free) : state_(initially_free ? 1 : 0) {
  try {
    event_ = std::make_unique<kit::platform::WaitableEvent>(/*manual_reset=*/false);
  } catch (const std::system_error&) {
    runtime_error(__FILE__, __LINE__, "", true);
  } catch (const std::bad_alloc&) {
    runtime_error(__FILE__, __LINE__, "", true);
  }
  StrCopy(name_, name ? name : "", sizeof name_);
}

Semaphore::~Semaphore() {
  const int32_t state = state_.load();
  if (state != 0 && state != 1) {
    LogPlain(kAbnormalStateFormat, state, name_);
    program_bug(__FILE__, __LINE__);
  }
}

void Semaphore::Wait() {
  if (state_.fetch_sub(1) > 0) return;
  try {
    kit::platform::WaitForOne(*event_, kit::platform::kInfinite);
  } catch (const std::system_error&) {
    LogPlain(kWaitFailedFormat, HandleText(event_.get()), name_);
    runtime_error(__FILE__, __LINE__, "", true);
  }
}

void Semaphore::Signal() {
  if (state_.fetch_add(1) >= 0) return;
  try {
    event_->Set();
  } catch (const std::system_error&) {
    LogPlain(kSignalFailedFormat, HandleText(event_.get()), name_);
    runtime_error(__FILE__, __LINE__, "", true);
  }
}

// The place is noted as it is given and put into words only when asked
// for: a lock on the stream's hot path formats nothing.
void Semaphore::WaitAt(const char* file, int line) {
  Wait();
  place_ = {file, line, true};
}

void Semaphore::SignalAt(const char* file, int line) {
  place_ = {file, line, false};
  Signal();
}

const char* Semaphore::LastPlace() const {
  if (place_.file == nullptr) {
    last_place_[0] = '\0';
  } else {
    std::snprintf(last_place_, sizeof last_place_,
                  place_.after_wait ? kAfterWaitFormat : kBeforeSignalFormat, place_.file,
                  place_.line);
  }
  return last_place_;
}

SemaphoreLock::SemaphoreLock(Semaphore& semaphore) : SemaphoreLock(semaphore, "", 0) {}

SemaphoreLock::SemaphoreLock(Semaphore& semaphore, const char* file, int line)
    : semaphore_(semaphore), file_(file ? file : ""), line_(line) {
  semaphore_.WaitAt(file_, line_);
}

SemaphoreLock::~SemaphoreLock() { semaphore_.SignalAt(file_, line_); }

}  // namespace stravo
