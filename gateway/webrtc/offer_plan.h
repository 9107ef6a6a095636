#pragma once
// What a WHEP viewer's SDP offer allows: which of its media sections get
// the camera's H.264 picture and its G.711 sound, with which payload types.
// An offer that cannot take the picture is refused with a text naming what
// is missing.
#include <optional>
#include <string>

namespace kit::gateway::webrtc {

struct OfferPlan {
  int video_mline = -1;
  int video_pt = -1;
  std::string video_fmtp;  // the offer's fmtp of that payload type
  int audio_mline = -1;    // -1: no sound (none offered in the camera's law)
  int audio_pt = -1;
  int media_count = 0;  // media sections in the offer
};

// `audio_law`: 0 A-law (PCMA), 1 µ-law (PCMU), -1 the camera sends none.
// nullopt with `why` for an offer to refuse.
std::optional<OfferPlan> PlanOffer(const std::string& sdp, int audio_law, std::string& why);

}  // namespace kit::gateway::webrtc
