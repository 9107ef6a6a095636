#pragma once
// A wall-clock time as ISO 8601 in UTC, for every text vsgate sends out
// (MQTT payloads, SOAP answers): "2026-12-24T14:31:11Z", or with
// milliseconds "2026-12-24T14:31:11.123Z".
#include <chrono>
#include <string>

namespace kit::gateway {

enum class UtcDigits { Seconds, Millis };

std::string UtcTimeText(std::chrono::system_clock::time_point time,
                        UtcDigits digits = UtcDigits::Seconds);

}  // namespace kit::gateway
