#pragma once
// vsgate's own routes: /healthz, /metrics and the camera API under
// /api/cameras, plus the cameras' metrics.
#include "camera/camera_hub.h"
#include "http/http_server.h"

namespace kit::gateway {

void RegisterCameraApi(HttpServer& server, CameraHub& hub);

// The HTTP status for a failed command.
int StatusOf(CommandFailure failure);
void SendFailure(httplib::Response& response, const CommandResult& result);

}  // namespace kit::gateway
