#include "rtsp/rtsp_settings.h"

namespace kit::gateway::rtsp {

RtspSettings ReadRtspSettings(const Config& config) {
  RtspSettings rtsp;
  rtsp.listen.host = config.host;
  const YAML::Node node = config.root.IsMap() ? config.root["rtsp"] : YAML::Node();
  if (node.IsDefined() && !node.IsNull()) {
    RequireMap(node, "rtsp");
    CheckKeys(node, {"enabled", "listen", "auth", "users", "tls"}, "rtsp");
    rtsp.enabled = ReadBool(node, "enabled", true);
    rtsp.listen = ReadListen(node, rtsp.listen);
    rtsp.auth = ReadChoice(node, "auth", "digest", {"digest", "basic"});
    rtsp.users = ReadUsers(node, "rtsp");
    rtsp.tls = ReadTlsFiles(node, "rtsp", {"certificate", "key", "listen"});
  }
  rtsp.tls_listen.host = rtsp.listen.host;
  if (rtsp.tls.enabled()) {
    rtsp.tls_listen = ReadListen(rtsp.tls.node, rtsp.tls_listen);
    if (rtsp.tls_listen.port != 0 && rtsp.tls_listen.host == rtsp.listen.host &&
        rtsp.tls_listen.port == rtsp.listen.port)
      throw ConfigError(rtsp.tls.node,
                        "rtsp.tls.listen needs a port of its own beside rtsp.listen");
  }
  return rtsp;
}

}  // namespace kit::gateway::rtsp
