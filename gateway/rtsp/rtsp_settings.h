#pragma once
// The RTSP server's settings, the `rtsp:` section:
//
//   rtsp:
//     enabled: true
//     listen: "127.0.0.1:8554"    # host: the top-level listen's by default
//     auth: digest                # or basic, when users are given
//     users: [{user: viewer, password_file: /etc/vsgate/viewer.secret}]
//     tls:                        # RTSPS beside plain RTSP, same cameras
//       certificate: /etc/vsgate/cert.pem   # PEM, intermediates after it
//       key: /etc/vsgate/key.pem
//       listen: "8322"            # default: rtsp.listen's host, port 8322
//
// Read once by the RTSP part's Check; the ONVIF part and a cluster member
// read where clients reach the server from here too.
#include <string>
#include <vector>

#include "core/config.h"

namespace kit::gateway::rtsp {

constexpr int kRtspsDefaultPort = 8322;

struct RtspSettings {
  bool enabled = true;
  ListenAddress listen{"127.0.0.1", 8554};
  std::string auth = "digest";  // digest or basic, when users are given
  std::vector<Credential> users;
  TlsFiles tls;  // RTSPS when enabled
  ListenAddress tls_listen{"127.0.0.1", kRtspsDefaultPort};
  bool operator==(const RtspSettings&) const = default;
};

// Throws ConfigError at the mistake's line. The TLS files are not opened
// here (rtsp/rtsp_tls.h does).
RtspSettings ReadRtspSettings(const Config& config);
// The rows of the section and of the camera key rtsp_codec.
std::vector<const SettingSection*> RtspSettingSections();
// The row of a camera's rtsp_codec.
const SettingSection& RtspCameraRows();

}  // namespace kit::gateway::rtsp
