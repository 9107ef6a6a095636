#pragma once
// The recordings over HTTP, each route one handler that reads the segment
// store alone.
//
//   GET /api/cameras/NAME/recordings?from=MS&to=MS   segments and events (default: the last day)
//   GET /api/recordings/ID.avi                       the segment as recorded
//   GET /api/recordings/ID.mp4                       its video copied into MP4 (for browsers)
#include <functional>
#include <memory>
#include <string>

#include "camera/camera_locator.h"
#include "http/http_server.h"
#include "recording/segment_store.h"

namespace kit::gateway::recording {

struct RecordingRoutes {
  // The store, or null while recording is off.
  std::function<std::shared_ptr<SegmentStore>()> store;
  // True for a camera this gateway serves.
  std::function<bool(const std::string& camera)> serves;
  const CameraLocator* locator = nullptr;  // set in a cluster
};

void RegisterRecordingRoutes(HttpServer& http, RecordingRoutes routes);

}  // namespace kit::gateway::recording
