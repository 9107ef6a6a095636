#pragma once
// A segment's video copied into an MP4 file for browsers that do not play
// AVI: libavformat, stream copy, no decoding. The MPEG-4 headers move from
// the first key frame into the MP4's decoder configuration.
#include <string>

namespace kit::gateway::recording {

// Writes `mp4` (created or truncated) from `avi`. False with `error`.
bool RemuxToMp4(const std::string& avi, const std::string& mp4, std::string& error);

}  // namespace kit::gateway::recording
