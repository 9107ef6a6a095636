#pragma once
// What an event-channel line says. "MOTION 3\r\n" is kind "motion", region
// 3; "GPIO 2 ON" is kind "gpio", input 2, level on; "HEART" is a heartbeat
// (internal: the device's keep-alive, not an event to show or publish).
// Other lines take their first word in lower case as the kind ("event" for
// none). The rules are the table in the .cpp; the recordings' index, the
// console, MQTT and ONVIF read lines through this one classifier.
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway {

struct EventLine {
  std::string text;           // the line without its line ending
  std::string kind;           // "motion", "gpio", "heartbeat", else the first word in lower case
  std::optional<int> number;  // the number after the first word, when one follows
  std::string_view
      number_name;            // what the number is, for the kinds that name it: "region", "input"
  std::optional<bool> level;  // a GPIO line's level, when it gives one
  bool internal = false;      // heartbeats

  int number_or_none() const { return number.value_or(-1); }
};

EventLine ClassifyEventLine(std::string_view line);

}  // namespace kit::gateway
