#include <memory>

#include "part.h"

// The parts this build has (VSGATE_<PART>, gateway/CMakeLists.txt).
#if VSGATE_WITH_H264
#include "h264/h264_part.h"
#endif
#if VSGATE_WITH_RTSP
#include "rtsp/rtsp_part.h"
#endif
#if VSGATE_WITH_WEBRTC
#include "webrtc/webrtc_part.h"
#endif
#if VSGATE_WITH_RECORDING
#include "recording/recording_part.h"
#endif
#if VSGATE_WITH_WEB
#include "web/web_part.h"
#endif
#if VSGATE_WITH_MQTT
#include "mqtt/mqtt_part.h"
#endif
#if VSGATE_WITH_ONVIF
#include "onvif/onvif_part.h"
#endif

namespace kit::gateway {

// One line per part, in start order (h264 first: the parts after it use
// its source); a part that the build leaves out is simply not here.
std::vector<std::unique_ptr<Part>> MakeParts() {
  std::vector<std::unique_ptr<Part>> parts;
#if VSGATE_WITH_H264
  parts.push_back(h264::MakeH264Part());
#endif
#if VSGATE_WITH_RTSP
  parts.push_back(rtsp::MakeRtspPart());
#endif
#if VSGATE_WITH_WEBRTC
  parts.push_back(webrtc::MakeWebrtcPart());
#endif
#if VSGATE_WITH_RECORDING
  parts.push_back(recording::MakeRecordingPart());
#endif
#if VSGATE_WITH_WEB
  parts.push_back(web::MakeWebPart());
#endif
#if VSGATE_WITH_MQTT
  parts.push_back(mqtt::MakeMqttPart());
#endif
#if VSGATE_WITH_ONVIF
  parts.push_back(onvif::MakeOnvifPart());
#endif
  return parts;
}

}  // namespace kit::gateway
