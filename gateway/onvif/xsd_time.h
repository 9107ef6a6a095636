#pragma once
// xsd:duration ("PT10S", "PT1M30.5S", "P1DT2H") as ONVIF requests carry it
// for time-outs and termination times, and an absolute time or a duration
// where either may come (InitialTerminationTime).
#include <chrono>
#include <optional>
#include <string>

namespace kit::gateway::onvif {

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);
// "PT60S" for 60 s.
std::string DurationText(std::chrono::milliseconds duration);
// A duration from now or an absolute dateTime; nullopt when it is neither.
std::optional<std::chrono::system_clock::time_point> ParseTerminationTime(
    const std::string& text, std::chrono::system_clock::time_point now);

}  // namespace kit::gateway::onvif
