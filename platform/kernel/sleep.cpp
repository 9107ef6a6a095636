/*
 * Blocks the calling thread for a time through the standard thread library; Beep rings the
 * terminal first, then spends its duration in Sleep.
 */
#include "kernel/sleep.h"

#include <unistd.h>
#include <chrono>
#include <thread>

namespace kit::platform {

void Sleep(uint32_t ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Beep(uint32_t /*frequency_hz*/, uint32_t duration_ms) {
  if (isatty(STDERR_FILENO)) {
    const char bell = '\a';
    (void)!write(STDERR_FILENO, &bell, 1);
  }
  Sleep(duration_ms);
}

}  // namespace kit::platform
