#include <memory>

#include "h264/h264_part.h"
#include "mqtt/mqtt_part.h"
#include "onvif/onvif_part.h"
#include "part.h"
#include "recording/recording_part.h"
#include "rtsp/rtsp_part.h"
#include "web/web_part.h"
#include "webrtc/webrtc_part.h"

namespace kit::gateway {

// One line per part; a part that the build leaves out is simply not here.
std::vector<std::unique_ptr<Part>> MakeParts() {
  std::vector<std::unique_ptr<Part>> parts;
  parts.push_back(h264::MakeH264Part());
  parts.push_back(MakeRtspPart());
  parts.push_back(webrtc::MakeWebrtcPart());
  parts.push_back(recording::MakeRecordingPart());
  parts.push_back(web::MakeWebPart());
  parts.push_back(mqtt::MakeMqttPart());
  parts.push_back(onvif::MakeOnvifPart());
  return parts;
}

}  // namespace kit::gateway
