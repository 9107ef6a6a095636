/*
 * Runs at most one MqttBridge, made from the settings and replaced when they change; without a
 * section there is none. StartWith has to come first, since it makes the HubCameras that Apply
 * passes to the bridge. The metrics and health callbacks read the same bridge pointer, so it
 * changes hands only under the mutex, while starting and stopping happen outside it.
 */
#include "mqtt/mqtt_part.h"

#include <mutex>
#include <optional>

#include "core/log.h"
#include "mqtt/mqtt_bridge.h"
#include "mqtt/mqtt_settings.h"

namespace kit::gateway::mqtt {
namespace {

constexpr auto kStopFlush = std::chrono::milliseconds(400);

// No section: no MQTT.
using Settings = std::optional<MqttSettings>;

class MqttPart final : public PartWithSettings<Settings> {
 public:
  std::string name() const override { return "mqtt"; }
  std::vector<std::string> sections() const override { return {"mqtt"}; }

  std::vector<const SettingSection*> rows() const override { return {&kMqttSection}; }

  Settings ReadSettings(const Config& config) const override {
    const YAML::Node section = config.root["mqtt"];
    if (!section) return std::nullopt;
    return ParseMqttSettings(section);
  }

  void StartWith(const Config&, const Settings& settings, PartContext& context) override {
    cameras_ = std::make_unique<HubCameras>(context.hub);
    context.http.AddMetrics([this](MetricsWriter& metrics) {
      std::lock_guard lock(mutex_);
      if (bridge_) bridge_->WriteMetrics(metrics);
    });
    context.http.AddHealth("mqtt", [this] {
      std::lock_guard lock(mutex_);
      return bridge_ ? bridge_->Health() : PartHealth{};
    });
    Apply(settings);
  }

  void ReloadWith(const Config&, const Settings& before, const Settings& now) override {
    if (now == before) return;  // cameras come and go through the hub
    LogInfo("mqtt", "the mqtt section changed; reconnecting");
    Stop();
    Apply(now);
  }

  void Stop() override {
    std::unique_ptr<MqttBridge> bridge;
    {
      // Only the pointer moves under the lock: stopping may wait for the flush, which would hold
      // up /metrics and /healthz. A second Stop finds null and does nothing.
      std::lock_guard lock(mutex_);
      bridge = std::move(bridge_);
    }
    if (bridge) bridge->Stop(kStopFlush);
  }

 private:
  void Apply(const Settings& settings) {
    if (!settings) return;
    auto bridge = std::make_unique<MqttBridge>(*settings, *cameras_);
    // Started before it is stored, so if Start throws, bridge_ stays empty.
    bridge->Start();
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
  }

  std::unique_ptr<HubCameras> cameras_;
  std::mutex mutex_;  // bridge_ against /metrics and /healthz
  std::unique_ptr<MqttBridge> bridge_;
};

}  // namespace

std::unique_ptr<Part> MakeMqttPart() { return std::make_unique<MqttPart>(); }

}  // namespace kit::gateway::mqtt
