#pragma once
// Event-channel lines as the bridge publishes them. A line such as
// "MOTION 1\r\n" becomes {"time": "2026-12-24T14:31:11.123Z", "line":
// "MOTION 1", "kind": "motion", "region": 1, "seq": 7}: the kind comes from
// the line's first word (camera/event_line.h), "seq" counts a camera's events
// from 1 so that subscribers can see gaps, repeats and order.
#include <chrono>
#include <cstdint>
#include <string>

#include "camera/event_line.h"

namespace kit::gateway::mqtt {

std::string EventJson(const EventLine& event, std::chrono::system_clock::time_point time,
                      uint64_t seq);

}  // namespace kit::gateway::mqtt
