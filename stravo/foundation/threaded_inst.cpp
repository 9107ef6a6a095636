#include "foundation/threaded_inst.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "foundation/exception.h"
#include "foundation/reports.h"
#include "foundation/strings.h"
#include "kernel/thread_name.h"

namespace stravo {
namespace {

constexpr char kControlLockName[] = "thread_s";
constexpr char kEnteredFormat[] = "    Entered: \"%s\", thread count: %d\n";
constexpr char kLeftFormat[] = "    Left: \"%s\", thread count: %d\n";
// What a body that ended by an exception returns.
constexpr int32_t kBodyRaised = -1;

std::atomic<int32_t> g_thread_count{0};

}  // namespace

int32_t ThreadCount() { return g_thread_count.load(); }

ThreadedInstBase::ThreadedInstBase(const char* name, const char* detail, const char* role)
    : role_(role), control_lock_(kControlLockName, true) {
  const char* safe_name = name ? name : "";
  if (detail && *detail)
    std::snprintf(name_, sizeof name_, "%s (%s)", safe_name, detail);
  else
    StrCopy(name_, safe_name, sizeof name_);
}

ThreadedInstBase::~ThreadedInstBase() {
  if (thread_) program_bug(__FILE__, __LINE__);
}

int32_t ThreadedInstBase::Run() { return 0; }

bool ThreadedInstBase::Start() {
  SemaphoreLock lock(control_lock_, __FILE__, __LINE__);
  if (thread_) program_bug(__FILE__, __LINE__);
  running_.exchange(0);
  stop_requested_.exchange(0);
  started_.Reset();
  thread_name_ = kit::platform::ChildThreadName(role_);
  try {
    thread_ = std::make_unique<std::thread>(Trampoline, this);
  } catch (const std::system_error&) {
    runtime_error(__FILE__, __LINE__, "", true);
  } catch (const std::bad_alloc&) {
    runtime_error(__FILE__, __LINE__, "", true);
  }
  // The thread reports that its body began; a body that has already ended
  // has reported it too.
  try {
    kit::platform::WaitForOne(started_, kit::platform::kInfinite);
  } catch (const std::system_error&) {
    runtime_error(__FILE__, __LINE__, "", true);
  }
  return true;
}

bool ThreadedInstBase::RequestStop() {
  if (running_.load() == 0 || stop_requested_.load() != 0) program_bug(__FILE__, __LINE__);
  stop_requested_.exchange(1);
  return true;
}

void ThreadedInstBase::Join() {
  SemaphoreLock lock(control_lock_, __FILE__, __LINE__);
  if (!thread_) program_bug(__FILE__, __LINE__);
  try {
    thread_->join();
  } catch (const std::system_error&) {
    runtime_error(__FILE__, __LINE__, "", true);
  }
  thread_.reset();
}

void ThreadedInstBase::Trampoline(ThreadedInstBase* self) {
  kit::platform::NameThisThread(self->thread_name_);
  self->running_.exchange(1);
  Trace(TraceTopic::kThread, kEnteredFormat, self->name_, g_thread_count.fetch_add(1) + 1);
  self->started_.Set();
  // An exception leaving the body would end the whole host process; it has
  // been logged where it was raised, so the body just counts as ended.
  int32_t result = kBodyRaised;
  try {
    result = self->Run();
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
  self->result_ = result;
  Trace(TraceTopic::kThread, kLeftFormat, self->name_, g_thread_count.fetch_sub(1) - 1);
  self->running_.exchange(0);
}

}  // namespace stravo
