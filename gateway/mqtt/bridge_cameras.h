#pragma once
// What the MQTT bridge needs of the cameras, and no more: to hear them, to
// know which there are and how they are, and the commands it carries out.
// The program hands it the camera hub (HubCameras); a test hands cameras of
// its own.
#include <optional>
#include <string>
#include <vector>

#include "camera/camera_hub.h"
#include "camera/camera_listener.h"

namespace kit::gateway::mqtt {

class BridgeCameras {
 public:
  virtual ~BridgeCameras() = default;

  // As CameraHub's: RemoveListener returns once no call of it runs.
  virtual void AddListener(CameraListener* listener) = 0;
  virtual void RemoveListener(CameraListener* listener) = 0;

  virtual std::vector<std::string> Names() const = 0;
  virtual std::vector<CameraStatus> Status() const = 0;
  virtual std::optional<CameraStatus> Status(const std::string& camera) const = 0;

  // Each blocks for at most the camera's time-out (the bridge calls them
  // from its own workers).
  virtual CommandResult Ptz(const std::string& camera, const std::string& request) = 0;
  virtual CommandResult Rs485Send(const std::string& camera, const std::string& hex) = 0;
  virtual CommandResult GetSetting(const std::string& camera, const std::string& path) = 0;
  virtual CommandResult SetSetting(const std::string& camera, const std::string& path,
                                   const nlohmann::json& value) = 0;
  virtual SnapshotResult Snapshot(const std::string& camera, const SnapshotRequest& request) = 0;
};

// The program's cameras: the hub's.
class HubCameras final : public BridgeCameras {
 public:
  explicit HubCameras(CameraHub& hub) : hub_(hub) {}

  void AddListener(CameraListener* listener) override { hub_.AddListener(listener); }
  void RemoveListener(CameraListener* listener) override { hub_.RemoveListener(listener); }
  std::vector<std::string> Names() const override { return hub_.Names(); }
  std::vector<CameraStatus> Status() const override { return hub_.Status(); }
  std::optional<CameraStatus> Status(const std::string& camera) const override {
    return hub_.Status(camera);
  }
  CommandResult Ptz(const std::string& camera, const std::string& request) override {
    return hub_.Ptz(camera, request);
  }
  CommandResult Rs485Send(const std::string& camera, const std::string& hex) override {
    return hub_.Rs485Send(camera, hex);
  }
  CommandResult GetSetting(const std::string& camera, const std::string& path) override {
    return hub_.GetSetting(camera, path);
  }
  CommandResult SetSetting(const std::string& camera, const std::string& path,
                           const nlohmann::json& value) override {
    return hub_.SetSetting(camera, path, value);
  }
  SnapshotResult Snapshot(const std::string& camera, const SnapshotRequest& request) override {
    return hub_.Snapshot(camera, request);
  }

 private:
  CameraHub& hub_;
};

}  // namespace kit::gateway::mqtt
