#pragma once
// The MQTT bridge as a part of vsgate: reads the `mqtt:` section, runs one
// MqttBridge while the section is there, and its counters on /metrics.
#include <memory>

#include "part.h"

namespace kit::gateway::mqtt {

std::unique_ptr<Part> MakeMqttPart();

}  // namespace kit::gateway::mqtt
