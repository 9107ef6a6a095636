#pragma once
// vsgate's own routes: /healthz, /metrics and the camera API under
// /api/cameras, plus the cameras' metrics.
#include "camera/camera_hub.h"
#include "camera/camera_locator.h"
#include "http/http_server.h"

namespace kit::gateway {

// `locator` (a cluster member's, else null): GET /api/cameras lists the
// other members' cameras too, each with "member" and "url".
void RegisterCameraApi(HttpServer& server, CameraHub& hub, const CameraLocator* locator = nullptr);

// The HTTP status for a failed command.
int StatusOf(CommandFailure failure);
void SendFailure(httplib::Response& response, const CommandResult& result);

}  // namespace kit::gateway
