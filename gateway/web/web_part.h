#pragma once
// The web console as a part of vsgate: the static pages (installed with the
// program, no build step) at "/", and the routes they use beside the API:
//
//   GET  /api/session                         {login_required, user, csrf}
//   POST /api/login  {user, password}         a session cookie; POST /api/logout ends it
//   GET  /api/cameras/NAME/live.mjpeg?width=&fps=   the live picture, multipart/x-mixed-replace
//   GET  /api/events?camera=&limit=           the last events, newest first
//   GET  /api/events/stream                   the same live, as server-sent events
//   GET  /api/events/ID/snapshot.jpg          the picture taken after an event
//   GET  /api/cameras/NAME/motion-regions     the ten regions, in picture pixels
//   PUT  /api/cameras/NAME/motion-regions/N   {lx, ly, rx, ry}
//
//   web:
//     enabled: true            # false: no pages, no console routes
//     static_dir: DIR          # default: share/vsgate/web beside the program
//     session_hours: 12        # a login lasts this long unused
//     snapshot_width: 320      # the pictures taken after events
#include <memory>

#include "part.h"

namespace kit::gateway::web {

std::unique_ptr<Part> MakeWebPart();

}  // namespace kit::gateway::web
