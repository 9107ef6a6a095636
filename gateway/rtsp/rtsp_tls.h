#pragma once
// RTSPS's certificate: GLib's TLS certificate (the one gst-rtsp-server
// hands to each connection) made from the PEM files of rtsp.tls.
#include <gio/gio.h>

#include <string>

#include "core/config.h"

namespace kit::gateway::rtsp {

// The certificate with its key (a new reference), or null with `why`.
GTlsCertificate* LoadRtspCertificate(const TlsFiles& files, std::string& why);

// The files checked as HTTPS checks them, then loaded as RTSPS loads them;
// ConfigError naming the file.
void CheckRtspTls(const TlsFiles& files);

}  // namespace kit::gateway::rtsp
