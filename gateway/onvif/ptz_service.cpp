#include "onvif/operation.h"

namespace kit::gateway::onvif {

std::span<const Operation> PtzOperations() { return {}; }

}  // namespace kit::gateway::onvif
