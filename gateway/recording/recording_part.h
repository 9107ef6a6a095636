#pragma once
// Recording as a part of vsgate: the `recording:` section, one recorder per
// camera fed by the hub's frames and event lines, the retention, the
// recordings' routes (recording_routes.h) and metrics.
#include <memory>

#include "part.h"

namespace kit::gateway::recording {

std::unique_ptr<Part> MakeRecordingPart();

}  // namespace kit::gateway::recording
