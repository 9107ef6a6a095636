#include "onvif/operation.h"

namespace kit::gateway::onvif {

std::span<const Operation> DeviceIoOperations() { return {}; }

}  // namespace kit::gateway::onvif
