#pragma once
// Recording as a part of vsgate: the `recording:` section, one recorder per
// camera fed by the hub's frames and event lines, the retention, the
// recordings' routes and metrics.
//
//   GET /api/cameras/NAME/recordings?from=MS&to=MS   segments and events (default: the last day)
//   GET /api/recordings/ID.avi                       the segment as recorded
//   GET /api/recordings/ID.mp4                       its video copied into MP4 (for browsers)
#include <memory>

#include "part.h"

namespace kit::gateway::recording {

std::unique_ptr<Part> MakeRecordingPart();

}  // namespace kit::gateway::recording
