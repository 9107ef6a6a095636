/*
 * Turns the rtsp section of the configuration into RtspSettings, next to tables of rows that
 * declare the known keys with their defaults and help. ReadRtspSettings starts from the struct's
 * defaults and lets the section override them. The TLS address is settled last, because it borrows
 * its host from the plain listener.
 */
#include "rtsp/rtsp_settings.h"

#include "core/setting_rows.h"

namespace kit::gateway::rtsp {

namespace {

using enum SettingType;
constexpr SettingRow kRtspRows[] = {
    {.key = "enabled",
     .type = Boolean,
     .fallback = "true",
     .reloadable = false,
     .help = "false: no RTSP server"},
    {.key = "listen",
     .type = Value,
     .fallback = ":8554",
     .reloadable = false,
     .help = "HOST:PORT, :PORT or PORT; the host: the top-level listen's by default"},
    {.key = "auth",
     .type = Choice,
     .fallback = "digest",
     .choices = "digest|basic",
     .help = "only when users are given"},
    {.key = "users", .type = List, .help = "{user, password or password_file}"},
    {.key = "tls",
     .type = Value,
     .help = "RTSPS beside plain RTSP: {certificate, key, listen} (listen: port 8322 by default)"},
};
constexpr SettingRow kRtspCameraRows[] = {
    {.key = "rtsp_codec",
     .type = Choice,
     .fallback = "mpeg4",
     .choices = "mpeg4|h264",
     .help = "what rtsp://HOST:8554/NAME serves (mpeg4: as sent)"},
};
constexpr SettingSection kRtspSection{"rtsp", kRtspRows};
constexpr SettingSection kRtspCameraSection{"cameras", kRtspCameraRows};

}  // namespace

const SettingSection& RtspCameraRows() { return kRtspCameraSection; }

std::vector<const SettingSection*> RtspSettingSections() {
  return {&kRtspSection, &RtspCameraRows()};
}

RtspSettings ReadRtspSettings(const Config& config) {
  RtspSettings rtsp;
  rtsp.listen.host = config.host;
  const YAML::Node node = config.root.IsMap() ? config.root["rtsp"] : YAML::Node();
  // A missing section and an empty one (`rtsp:` with nothing under it) both keep the defaults,
  // with only the host taken from the top level.
  if (node.IsDefined() && !node.IsNull()) {
    ConfigMistakes mistakes;
    SectionReader r(node, kRtspSection, mistakes, "rtsp");
    mistakes.ThrowIfAny();
    rtsp.enabled = r.Boolean("enabled");
    rtsp.listen = ReadListen(node, rtsp.listen);
    rtsp.auth = r.Choice("auth");
    mistakes.ThrowIfAny();
    rtsp.users = ReadUsers(node, "rtsp");
    rtsp.tls = ReadTlsFiles(node, "rtsp", {"certificate", "key", "listen"});
  }
  rtsp.tls_listen.host = rtsp.listen.host;
  if (rtsp.tls.enabled()) {
    rtsp.tls_listen = ReadListen(rtsp.tls.node, rtsp.tls_listen);
    // Port 0 is exempt because the system then picks a free port. For example, rtsp.listen at port
    // 8322 with the TLS address left at its default 8322 on the same host ends in ConfigError.
    if (rtsp.tls_listen.port != 0 && rtsp.tls_listen.host == rtsp.listen.host &&
        rtsp.tls_listen.port == rtsp.listen.port)
      throw ConfigError(rtsp.tls.node,
                        "rtsp.tls.listen needs a port of its own beside rtsp.listen");
  }
  return rtsp;
}

}  // namespace kit::gateway::rtsp
