#pragma once
// The RTSP server as a part of vsgate: configured by its rtsp: section
// (rtsp/rtsp_settings.h), fed by the camera hub, counted in /metrics.
#include <memory>

#include "part.h"

namespace kit::gateway::rtsp {

std::unique_ptr<Part> MakeRtspPart();

}  // namespace kit::gateway::rtsp
