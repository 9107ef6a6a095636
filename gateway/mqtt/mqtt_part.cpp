#include "mqtt/mqtt_part.h"

#include <mutex>

#include "core/log.h"
#include "mqtt/mqtt_bridge.h"

namespace kit::gateway::mqtt {
namespace {

constexpr auto kStopFlush = std::chrono::milliseconds(400);

// The section as text, to tell whether a reload changed it.
std::string Fingerprint(const YAML::Node& section) {
  if (!section) return "";
  YAML::Emitter out;
  out << section;
  return out.c_str();
}

class MqttPart final : public Part {
 public:
  std::string name() const override { return "mqtt"; }
  std::vector<std::string> sections() const override { return {"mqtt"}; }

  void Check(const Config& config) const override {
    if (const YAML::Node section = config.root["mqtt"]) ParseMqttSettings(section);
  }

  void Start(const Config& config, PartContext& context) override {
    cameras_ = std::make_unique<HubCameras>(context.hub);
    context.http.AddMetrics([this](MetricsWriter& metrics) {
      std::lock_guard lock(mutex_);
      if (bridge_) bridge_->WriteMetrics(metrics);
    });
    context.http.AddHealth("mqtt", [this] {
      std::lock_guard lock(mutex_);
      return bridge_ ? bridge_->Health() : PartHealth{};
    });
    Apply(config);
  }

  void Reload(const Config& config) override {
    if (Fingerprint(config.root["mqtt"]) == fingerprint_)
      return;  // cameras come and go through the hub
    LogInfo("mqtt", "the mqtt section changed; reconnecting");
    Stop();
    Apply(config);
  }

  void Stop() override {
    std::unique_ptr<MqttBridge> bridge;
    {
      std::lock_guard lock(mutex_);
      bridge = std::move(bridge_);
      fingerprint_.clear();
    }
    if (bridge) bridge->Stop(kStopFlush);
  }

 private:
  void Apply(const Config& config) {
    const YAML::Node section = config.root["mqtt"];
    if (!section) return;
    auto bridge = std::make_unique<MqttBridge>(ParseMqttSettings(section), *cameras_);
    bridge->Start();
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
    fingerprint_ = Fingerprint(section);
  }

  std::unique_ptr<HubCameras> cameras_;
  std::mutex mutex_;  // bridge_ against /metrics and /healthz
  std::unique_ptr<MqttBridge> bridge_;
  std::string fingerprint_;
};

}  // namespace

std::unique_ptr<Part> MakeMqttPart() { return std::make_unique<MqttPart>(); }

}  // namespace kit::gateway::mqtt
