#pragma once
// Sleep and Beep in the kernel's sense: both block the calling thread.
#include <cstdint>

namespace kit::platform {

// Blocks for ms milliseconds; 0 gives up the rest of the time slice.
void Sleep(uint32_t ms);

// The machine has no speaker to drive: the call blocks for duration_ms as a
// real beep would (callers rely on that pause) and rings the terminal bell
// when standard error is a terminal. frequency_hz is accepted and ignored.
void Beep(uint32_t frequency_hz, uint32_t duration_ms);

}  // namespace kit::platform
