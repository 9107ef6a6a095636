#pragma once
// WebRTC viewers as a part of vsgate, through WHEP:
//   POST   /api/cameras/NAME/whep        body: the viewer's SDP offer
//          (Content-Type: application/sdp); 201 with the answer and the
//          session's Location
//   DELETE /api/cameras/NAME/whep/ID     ends the session
// Every viewer of a camera shares its one H.264 encoder (PartContext::h264)
// and its RTP payloaders (CameraFeed).
#include <memory>

#include "part.h"

namespace kit::gateway::webrtc {

std::unique_ptr<Part> MakeWebrtcPart();

}  // namespace kit::gateway::webrtc
