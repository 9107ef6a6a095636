#pragma once
// The RTSP server's accounts: GStreamer's own Basic or Digest check, with
// two changes. Every request but OPTIONS is authenticated before anything
// looks at its URL, so that to a client without an account an unknown, an
// idle and a streaming camera all answer 401 alike; and failed logins pass
// the LoginThrottle (a client waiting out its back-off gets 503 with
// Retry-After). Without accounts (an RTSPS server's manager, there for
// its certificate) every client is a viewer.
#include <gst/rtsp-server/rtsp-auth.h>

#include "http/login_throttle.h"
#include "rtsp/rtsp_settings.h"

namespace kit::gateway::rtsp {

// The role every configured account has; the media factories admit it.
inline constexpr const char* kRtspViewerRole = "viewer";

// A new authentication manager for `settings.users`, with `certificate`
// (may be null) for TLS; `logins` must outlive it. Owned by the caller
// (g_object_unref).
GstRTSPAuth* NewRtspAuth(const RtspSettings& settings, LoginThrottle& logins,
                         GTlsCertificate* certificate);

}  // namespace kit::gateway::rtsp
