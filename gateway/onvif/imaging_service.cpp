#include "onvif/operation.h"

namespace kit::gateway::onvif {

std::span<const Operation> ImagingOperations() { return {}; }

}  // namespace kit::gateway::onvif
