#pragma once
// A camera's recordings across a cluster: each member keeps the segments it
// recorded while it served the camera, so a list for the camera asks every
// other live member for its own (`?local=1`) and merges them, each segment
// and event marked with its member and the URL its files are fetched from.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "camera/camera_locator.h"

namespace kit::gateway::recording {

// Appends the other members' segments and events of `camera` within
// [from_ms, to_ms] to `segments` and `events`, then sorts both by time.
// `authorization` (the client's header) goes along, so that each member
// checks the same credentials; a member that does not answer within 2 s is
// named in the returned list of members left out.
std::vector<std::string> MergeClusterRecordings(const CameraLocator& locator,
                                                const std::string& camera, std::int64_t from_ms,
                                                std::int64_t to_ms,
                                                const std::string& authorization,
                                                nlohmann::json& segments, nlohmann::json& events);

}  // namespace kit::gateway::recording
