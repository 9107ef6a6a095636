/*
 * Turns SIGTERM, SIGINT and SIGHUP into values a loop can poll; the same set must be blocked and
 * waited for, so both functions take it from LifecycleSet.
 */
#include "core/signals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace kit::gateway {
namespace {

sigset_t LifecycleSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockLifecycleSignals() {
  const sigset_t set = LifecycleSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

LifecycleSignal WaitForLifecycleSignal(std::chrono::milliseconds timeout) {
  const sigset_t set = LifecycleSet();
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
  timespec wait{static_cast<time_t>(timeout.count() / 1000),
                static_cast<long>(timeout.count() % 1000) * 1000000};
  const int sig = sigtimedwait(&set, nullptr, &wait);
  if (sig == SIGHUP) return LifecycleSignal::Reload;
  if (sig == SIGTERM || sig == SIGINT) return LifecycleSignal::Stop;
  return LifecycleSignal::None;
}

}  // namespace kit::gateway
