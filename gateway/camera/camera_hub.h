#pragma once
// The registry of vsgate's cameras: one supervisor per configured camera
// (one control each, kept connected), and the one face that the other parts
// (HTTP, RTSP, MQTT, web console, recording) use to see and drive them.
//
//   CameraHub hub;
//   hub.AddListener(&my_listener);        // events, frames, state changes
//   hub.Apply(config.cameras);            // start, restart, stop by diff
//   hub.Status();                         // state, counters, description, MAC
//   hub.GetSetting("door", "Base.Brightness");
//   hub.Snapshot("door", {});             // the current picture as JPEG
//   hub.pictures().Subscribe("door");     // decoded pictures (camera/picture_source.h)
//
// Commands block the calling thread for at most the camera's timeout_ms
// (one exchange with the device per call; calls to one camera are taken one
// at a time), so call them from a worker thread of your own, never from a
// listener callback.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/camera_listener.h"
#include "camera/camera_types.h"
#include "camera/picture_source.h"
#include "core/backoff.h"
#include "core/config.h"

namespace kit::gateway {

class CameraSupervisor;

// Why a command failed; each maps to one HTTP status and one MQTT error.
enum class CommandFailure {
  None,
  UnknownCamera,  // no camera of that name
  UnknownMember,  // no such Object.Property or method
  BadValue,       // the value does not fit the member's type
  NotConnected,   // the camera is not streaming now
  Device,         // the control refused or the device failed (see code)
};

struct CommandResult {
  CommandFailure failure = CommandFailure::None;
  short code = 0;        // the control's error code, when it raised one
  std::string message;   // readable, one line
  nlohmann::json value;  // the result on success (null for none)

  bool ok() const { return failure == CommandFailure::None; }
  static CommandResult Ok(nlohmann::json value = nullptr) {
    return {CommandFailure::None, 0, {}, std::move(value)};
  }
  static CommandResult Fail(CommandFailure failure, std::string message, short code = 0) {
    return {failure, code, std::move(message), nullptr};
  }
};

// Which picture a snapshot shows: by default the camera's current one (the
// picture of the newest frame when asked; a camera nobody decodes gives its
// newest key frame's at once); with `next_picture` one whose frame arrived
// after the request (a motion snapshot); with `next_key_frame` one of a key
// frame that arrived after it.
struct SnapshotRequest {
  int width = 0;                         // scale to this width (height follows); 0 keeps the size
  bool next_picture = false;             // a picture of a frame after the request
  bool next_key_frame = false;           // a picture of a key frame after the request
  std::chrono::milliseconds wait{5000};  // how long to wait for the picture
  int quality = kJpegQuality;
};

struct SnapshotResult {
  CommandFailure failure = CommandFailure::None;
  std::string message;
  std::vector<std::uint8_t> jpeg;
  int width = 0;
  int height = 0;
  bool ok() const { return failure == CommandFailure::None; }
};

struct HubOptions {
  BackoffPolicy backoff;  // connect retries
  // How often a camera's connection is checked after its stream stopped
  // (a running stream's end wakes the check at once; while it runs, a
  // look every `streaming_poll` is enough).
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds streaming_poll{10000};
  std::chrono::milliseconds stop_deadline{1500};  // how long Stop waits for one camera's threads
  std::chrono::milliseconds stable_after{10000};  // streaming this long resets the back-off
};

class CameraHub {
 public:
  explicit CameraHub(HubOptions options = {});
  ~CameraHub();  // stops every camera
  CameraHub(const CameraHub&) = delete;
  CameraHub& operator=(const CameraHub&) = delete;

  // Brings the running cameras in line with `cameras`: new ones start,
  // removed ones stop, changed ones (CameraConfig::SameConnection false)
  // restart; the others are left alone. Listeners hear OnCameraRemoved and
  // OnCameraAdded.
  void Apply(const std::vector<CameraConfig>& cameras);
  // Stops every camera (within about stop_deadline).
  void StopAll();

  // Listeners: RemoveListener returns only when no call of that listener is
  // running or will run.
  void AddListener(CameraListener* listener);
  void RemoveListener(CameraListener* listener);

  // True when nothing of `camera` runs here: not configured, and no stopped
  // supervisor whose connection attempt outlived its stop deadline is still
  // at work. A cluster lets another gateway connect the device only then.
  bool Quiet(const std::string& camera) const;

  std::vector<std::string> Names() const;
  std::vector<CameraStatus> Status() const;
  std::optional<CameraStatus> Status(const std::string& camera) const;
  std::optional<CameraConfig> ConfigOf(const std::string& camera) const;

  // Settings by their type-library names, "Object.Property" (an indexed
  // property as "Object.Property[index]"), values as JSON: numbers,
  // booleans, texts; an enumeration as its constant's name (a number is
  // taken too on input).
  CommandResult GetSetting(const std::string& camera, const std::string& path);
  CommandResult SetSetting(const std::string& camera, const std::string& path,
                           const nlohmann::json& value);
  // Every readable setting: {"Base": {"Brightness": 128, ...}, ...}.
  CommandResult GetSettings(const std::string& camera);
  // A method by path ("EventChannel.SetMotionRegion"), arguments in order.
  CommandResult Call(const std::string& camera, const std::string& path,
                     const nlohmann::json& arguments);
  // The type library as JSON, for forms: objects, members, types, choices.
  nlohmann::json DescribeSettings() const;

  // A PTZ request: the path the device's PTZ page takes (visible
  // characters, no spaces, no ".."; BadValue otherwise).
  CommandResult Ptz(const std::string& camera, const std::string& request, int last_out_ms = 0,
                    int interval_ms = 0);
  // Bytes to the RS485 port as hexadecimal text ("01a2ff", at most 128
  // bytes); the answer arrives, as hexadecimal text, in OnRs485Received, and
  // with a `wait` also as the result's value (null when none came in time).
  CommandResult Rs485Send(const std::string& camera, const std::string& hex,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // A picture as JPEG: decoded by the camera's picture source and encoded
  // once per picture, width and quality for every caller.
  SnapshotResult Snapshot(const std::string& camera, const SnapshotRequest& request);
  // Every camera's decoded pictures, shared by the parts.
  PictureSources& pictures() { return pictures_; }
  const PictureSources& pictures() const { return pictures_; }

  // For the supervisors: every listener hears the call.
  template <class F>
  void Notify(F&& call) const {
    std::shared_lock lock(listeners_mutex_);
    for (CameraListener* listener : listeners_) call(*listener);
  }

 private:
  std::shared_ptr<CameraSupervisor> Find(const std::string& camera) const;
  void StopCamera(const std::shared_ptr<CameraSupervisor>& camera);

  HubOptions options_;
  mutable std::mutex cameras_mutex_;  // taken before listeners_mutex_ when both are
  std::map<std::string, std::shared_ptr<CameraSupervisor>> cameras_;
  mutable std::mutex lingering_mutex_;  // guards lingering_
  mutable std::map<std::string, std::weak_ptr<CameraSupervisor>> lingering_;
  mutable std::shared_mutex listeners_mutex_;
  std::vector<CameraListener*> listeners_;  // pictures_ first
  PictureSources pictures_;
};

const char* CommandFailureName(CommandFailure failure);

}  // namespace kit::gateway
