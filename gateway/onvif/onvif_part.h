#pragma once
// ONVIF as a part of vsgate: with an `onvif:` section every camera is an
// ONVIF device on a port of its own (onvif_device.h), announced and found by
// WS-Discovery (discovery.h).
#include <memory>

#include "part.h"

namespace kit::gateway::onvif {

std::unique_ptr<Part> MakeOnvifPart();

}  // namespace kit::gateway::onvif
