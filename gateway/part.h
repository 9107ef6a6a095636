#pragma once
// A part of vsgate beside the core (RTSP, MQTT, the web console,
// recording). main() runs every part through these steps:
//
//   start:   Check(config) for each part, which returns the part's
//            settings -> Start(config, settings, context) for each part
//            (register HTTP routes and metrics here: the HTTP server
//            listens only after every part started) -> the cameras start
//            -> the HTTP server listens
//   SIGHUP:  the file is read again; Check(config) for each part; if all
//            pass, the cameras are brought in line, then Reload(config,
//            settings); a failing check keeps everything as it ran
//   stop:    Stop() in reverse order, then the HTTP server and the cameras
//
// A part parses only its own section (`sections()`) and its own keys inside
// each camera entry (`camera_keys()`, read from CameraConfig::node), once,
// in Check: through its rows (core/setting_rows.h, `rows()`) or the readers
// of core/config_reader.h, so that errors carry line numbers. A part
// derives from PartWithSettings<S> with S its settings struct.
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
class PartSettings;
struct SettingSection;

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

  // The rows of its sections, for `vsgate --config-keys` and the docs.
  virtual std::vector<const SettingSection*> rows() const { return {}; }

  // Reads and validates the part's keys; throws ConfigError. Changes
  // nothing: it also runs for --check-config and before a reload is applied.
  virtual std::shared_ptr<const PartSettings> Check(const Config& config) const = 0;
  // Takes the configuration and what Check read of it, registers routes,
  // metrics and hub listeners, starts the part's threads. An exception here
  // ends the program with its text.
  virtual void Start(const Config& config, const PartSettings& settings, PartContext& context) = 0;
  // A new configuration that passed every Check, with what this part's read.
  virtual void Reload(const Config& config, const PartSettings& settings) = 0;
  // Ends threads and removes listeners; returns within about half a second.
  virtual void Stop() = 0;
};

// What a part's Check read, handed back to it by Start and Reload.
class PartSettings {
 public:
  virtual ~PartSettings() = default;
};

// A part whose settings are the struct S.
template <class S>
class PartWithSettings : public Part {
 public:
  std::shared_ptr<const PartSettings> Check(const Config& config) const final {
    return std::make_shared<const Held>(ReadSettings(config));
  }
  void Start(const Config& config, const PartSettings& settings, PartContext& context) final {
    settings_ = Of(settings);
    StartWith(config, settings_, context);
  }
  void Reload(const Config& config, const PartSettings& settings) final {
    S next = Of(settings);
    ReloadWith(config, settings_, next);
    settings_ = std::move(next);
  }

 protected:
  // Throws ConfigError with every mistake.
  virtual S ReadSettings(const Config& config) const = 0;
  virtual void StartWith(const Config& config, const S& settings, PartContext& context) = 0;
  // `before` is what ran until now (compare it with `now` to see what changed).
  virtual void ReloadWith(const Config& config, const S& before, const S& now) = 0;

  const S& settings() const { return settings_; }

 private:
  struct Held : PartSettings {
    explicit Held(S s) : value(std::move(s)) {}
    S value;
  };
  static const S& Of(const PartSettings& settings) {
    return static_cast<const Held&>(settings).value;
  }

  S settings_{};
};

// Every part of this build, in start order (parts.cpp).
std::vector<std::unique_ptr<Part>> MakeParts();

}  // namespace kit::gateway
