#include "onvif/operation.h"

namespace kit::gateway::onvif {

std::span<const Operation> EventOperations() { return {}; }

}  // namespace kit::gateway::onvif
