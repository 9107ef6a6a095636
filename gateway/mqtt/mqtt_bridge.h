#pragma once
// vsgate's cameras on an MQTT broker: the bridge listens to the cameras
// and publishes availability, events, motion, GPIO, snapshots, frame rates
// and Home Assistant discovery, and takes PTZ, RS485 and settings commands
// for the cameras this gateway owns (those in its configuration). The topic
// scheme is in topics.h and gateway/mqtt/README.md.
//
// Threads: camera listener calls only format and hand messages to the
// outbox; commands and snapshots run on CameraJobs; one ticker thread turns
// motion OFF after the quiet time and sends frame rates; the broker link has
// its own thread.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "camera/camera_listener.h"
#include "camera/motion_state.h"
#include "http/http_server.h"
#include "mqtt/bridge_cameras.h"
#include "mqtt/camera_jobs.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/outbox.h"
#include "mqtt/topics.h"

namespace kit::gateway {
class MetricsWriter;
}

namespace kit::gateway::mqtt {

class MqttBridge final : public CameraListener {
 public:
  MqttBridge(MqttSettings settings, BridgeCameras& cameras);
  ~MqttBridge() override;  // Stop()
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Listens to the cameras (announcing those there are now) and connects.
  void Start();
  // Says "offline" for every camera and the gateway, waits up to `flush` for
  // the broker to take it, disconnects and stops listening.
  void Stop(std::chrono::milliseconds flush = std::chrono::milliseconds(1000));

  const MqttSettings& settings() const { return settings_; }
  bool connected() const { return client_.connected(); }
  void WriteMetrics(MetricsWriter& metrics) const;
  // Degraded, with the reason, while the broker link is down.
  PartHealth Health() const;

  // CameraListener
  void OnCameraAdded(const std::string& camera) override;
  void OnCameraRemoved(const std::string& camera) override;
  void OnStateChanged(const std::string& camera, CameraState state,
                      const std::string& reason) override;
  void OnEventLine(const std::string& camera, const std::string& line) override;
  void OnRs485Received(const std::string& camera, const std::string& text) override;
  void OnControlError(const std::string& camera, short code, const std::string& message) override;
  void OnPartError(const std::string& camera, const std::string& part,
                   const std::string& message) override;

 private:
  struct Camera {
    explicit Camera(std::chrono::milliseconds quiet) : motion(quiet) {}
    MotionState motion;
    uint64_t events = 0;
    bool online = false;
    bool snapshot_pending = false;
    bool in_command = false;     // the control's errors meanwhile belong to the command's answer
    std::string mac;             // as the device reported it at its last start
    bool discovered = false;     // its discovery went out
    std::string discovered_mac;  // the connection it went out with ("" for none)
    uint64_t commands = 0, command_errors = 0;
  };

  void Publish(const std::string& camera, const std::string& leaf, std::string payload,
               bool retain);
  void PublishCameraList();                                 // under mutex_
  void Announce(const std::string& camera, Camera& state);  // under mutex_
  // Sends the discovery of every camera whose connection changed; a MAC
  // two cameras report is the connection of neither.
  void Discover();  // under mutex_
  void OnMessage(const std::string& topic, const std::string& payload);
  void RunCommand(const CommandTopic& command, const std::string& payload);
  void ExecuteCommand(const CommandTopic& command, const std::string& payload);
  void ReportError(const std::string& camera, const std::string& command, short code,
                   const std::string& failure, const std::string& message);
  void PublishError(const std::string& camera, nlohmann::json error, bool command = false);
  void TakeSnapshot(const std::string& camera);
  void Tick();

  struct Forward : Transport {
    MqttClient* client = nullptr;
    bool Publish(const Message& m) override { return client->Publish(m); }
  };

  MqttSettings settings_;
  BridgeCameras& devices_;
  Topics topics_;
  Forward forward_;
  Outbox outbox_;
  MqttClient client_;
  CameraJobs jobs_;

  mutable std::mutex mutex_;  // cameras_; taken before the outbox's
  std::map<std::string, Camera> cameras_;
  std::atomic<uint64_t> ignored_commands_{0};

  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;
  bool stopping_ = false;
  std::thread ticker_;
  bool started_ = false;
};

}  // namespace kit::gateway::mqtt
