#pragma once
// The RTSP server as a part of vsgate: configured by the core's rtsp:
// section, fed by the camera hub, counted in /metrics.
#include <memory>

#include "part.h"

namespace kit::gateway::rtsp {

std::unique_ptr<Part> MakeRtspPart();

}  // namespace kit::gateway::rtsp
