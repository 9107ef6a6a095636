#pragma once
// Event-channel lines as the bridge publishes them. A line such as
// "MOTION 1\r\n" becomes {"time": "2026-12-24T14:31:11.123Z", "line":
// "MOTION 1", "kind": "motion", "region": 1, "seq": 7}: the kind comes from
// the line's first word (table in the .cpp), "seq" counts a camera's events
// from 1 so that subscribers can see gaps, repeats and order.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway::mqtt {

struct EventLine {
  std::string text;              // the line without its line ending
  std::string kind;              // "motion", "gpio", "heartbeat", else the first word in lower case
  std::optional<int> number;     // the motion region or the GPIO input
  std::string_view number_name;  // its JSON name: "region", "input"
  std::optional<bool> level;     // a GPIO line's level, when it gives one
  bool internal = false;         // heartbeats: never published
};

EventLine ClassifyEventLine(std::string_view line);

std::string EventJson(const EventLine& event, std::chrono::system_clock::time_point time,
                      uint64_t seq);

// "2026-12-24T14:31:11.123Z"
std::string Iso8601Millis(std::chrono::system_clock::time_point time);

}  // namespace kit::gateway::mqtt
