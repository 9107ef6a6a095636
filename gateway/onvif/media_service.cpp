#include "onvif/operation.h"

namespace kit::gateway::onvif {

std::span<const Operation> MediaOperations() { return {}; }

}  // namespace kit::gateway::onvif
