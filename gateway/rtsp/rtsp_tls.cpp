/*
 * Loads the RTSPS certificate and key through GLib, and checks a configuration by doing that same
 * load and dropping the result.
 */
#include "rtsp/rtsp_tls.h"

#include "core/config_reader.h"
#include "http/tls_context.h"

namespace kit::gateway::rtsp {

GTlsCertificate* LoadRtspCertificate(const TlsFiles& files, std::string& why) {
  // Without a TLS module GLib hands out a dummy backend, so this is asked first to give a message
  // that names the missing package.
  if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
    why = "RTSPS needs GLib's TLS backend (Debian's glib-networking)";
    return nullptr;
  }
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_files(files.certificate.c_str(), files.key.c_str(), &error);
  if (certificate == nullptr) {
    why = "rtsp.tls: " + files.certificate + " with " + files.key + ": " +
          (error != nullptr ? error->message : "not usable");
    g_clear_error(&error);
  }
  return certificate;
}

void CheckRtspTls(const TlsFiles& files) {
  if (!files.enabled()) return;
  CheckTlsFiles(files, "rtsp.tls");
  std::string why;
  GTlsCertificate* certificate = LoadRtspCertificate(files, why);
  if (certificate == nullptr) throw ConfigError(files.node, why);
  g_object_unref(certificate);
}

}  // namespace kit::gateway::rtsp
