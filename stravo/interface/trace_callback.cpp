// The trace callback extension: the host's function takes the place of the
// trace target.
#include <mutex>
#include <utility>

#include "foundation/reports.h"
#include "stravo.h"

namespace {

using stravo::TraceTopic;
static_assert(static_cast<int>(TraceTopic::kConnection) == OXC_TraceConnection &&
              static_cast<int>(TraceTopic::kLogin) == OXC_TraceLogin &&
              static_cast<int>(TraceTopic::kStream) == OXC_TraceStream &&
              static_cast<int>(TraceTopic::kThread) == OXC_TraceThread &&
              static_cast<int>(TraceTopic::kFault) == OXC_TraceFault);

struct HostCallback {
  OXC_TraceCallback callback;
  void* context;
};

void Forward(void* context, TraceTopic topic, const char* line) {
  const auto* host = static_cast<const HostCallback*>(context);
  host->callback(host->context, static_cast<OXC_TraceTopic>(topic), line);
}

}  // namespace

extern "C" void OXC_SetTraceCallback(OXC_TraceCallback callback, void* context) {
  // The pair handed to the foundation; the one it replaces is not used once
  // the foundation has taken the new one. Never destroyed: receive threads
  // may trace while the process exits.
  static std::mutex* const mutex = new std::mutex;
  static HostCallback* current = nullptr;
  std::lock_guard lock(*mutex);
  HostCallback* next = callback != nullptr ? new HostCallback{callback, context} : nullptr;
  stravo::SetTraceCallback(next != nullptr ? Forward : nullptr, next);
  delete std::exchange(current, next);
}
