#pragma once
// The program's lifecycle signals. Block() runs first in main, before any
// thread starts, so that every thread inherits the mask and only Wait() sees
// SIGTERM, SIGINT and SIGHUP; SIGPIPE is ignored (a peer that went away is a
// failed send, not the end of the program).
#include <chrono>

namespace kit::gateway {

enum class LifecycleSignal { None, Stop, Reload };

void BlockLifecycleSignals();
// Waits up to `timeout` for the next signal; None when none came.
LifecycleSignal WaitForLifecycleSignal(std::chrono::milliseconds timeout);

}  // namespace kit::gateway
