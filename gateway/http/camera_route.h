#pragma once
// The start of every route about one camera, with the camera's name as the
// first match: the name's rule of core/config.cpp (1 to 64 letters, digits,
// '-' or '_'), so that anything else is a 404. A macro so that routes
// append their tail as a literal: `CAMERA_ROUTE "/snapshot\\.jpg"`.
#define CAMERA_ROUTE "/api/cameras/([A-Za-z0-9_-]{1,64})"
