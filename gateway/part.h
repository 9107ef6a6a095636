#pragma once
// A part of vsgate beside the core (RTSP, MQTT, the web console,
// recording). main() runs every part through these steps:
//
//   start:   Check(config) for each part -> Start(config, context) for
//            each part (register HTTP routes and metrics here: the HTTP
//            server listens only after every part started) -> the cameras
//            start -> the HTTP server listens
//   SIGHUP:  the file is read again; Check(config) for each part; if all
//            pass, the cameras are brought in line, then Reload(config);
//            a failing check keeps everything as it ran
//   stop:    Stop() in reverse order, then the HTTP server and the cameras
//
// A part parses only its own section (`section()`) and its own keys inside
// each camera entry (`camera_keys()`, read from CameraConfig::node), with the
// readers of core/config_reader.h so that errors carry line numbers.
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"

namespace kit::gateway {

// What a part is handed, declared only: a part includes the headers of
// what it uses (camera/camera_hub.h, http/http_server.h, ...), nothing more.
class CameraHub;
class CameraLocator;
class H264Source;
class HttpServer;

struct PartContext {
  CameraHub& hub;
  HttpServer& http;
  // The cameras in H.264 on demand (camera/h264_source.h), set by the h264
  // part, which starts before the parts that use it; null in a build
  // without it.
  H264Source* h264 = nullptr;
  // Where the cameras another member of a cluster serves are (cluster
  // mode only; null otherwise).
  const CameraLocator* locator = nullptr;
  // Where the RTSP server listens (plain RTSP), set by the rtsp part, which
  // starts before the parts that name it (ONVIF's stream URIs); null when
  // it is off or the build leaves it out.
  const ListenAddress* rtsp = nullptr;
};

class Part {
 public:
  virtual ~Part() = default;

  // The part's name in logs ("rtsp") and its top-level section, if any.
  virtual std::string name() const = 0;
  virtual std::vector<std::string> sections() const { return {}; }
  virtual std::vector<std::string> camera_keys() const { return {}; }

  // Validates the part's keys; throws ConfigError. Changes nothing: it also
  // runs for --check-config and before a reload is applied.
  virtual void Check(const Config& config) const = 0;
  // Takes the configuration, registers routes, metrics and hub listeners,
  // starts the part's threads. An exception here ends the program with its
  // text.
  virtual void Start(const Config& config, PartContext& context) = 0;
  // A new configuration that passed every Check.
  virtual void Reload(const Config& config) = 0;
  // Ends threads and removes listeners; returns within about half a second.
  virtual void Stop() = 0;
};

// Every part of this build, in start order (parts.cpp).
std::vector<std::unique_ptr<Part>> MakeParts();

}  // namespace kit::gateway
