#include "onvif/onvif_part.h"

#include <map>
#include <mutex>

#include "camera/camera_hub.h"
#include "core/log.h"
#include "http/http_server.h"
#include "onvif/credentials.h"
#include "onvif/device_settings.h"
#include "onvif/discovery.h"
#include "onvif/event_broker.h"
#include "onvif/onvif_device.h"
#include "onvif/ptz_mover.h"
#include "onvif/serial_exchange.h"

namespace kit::gateway::onvif {
namespace {

class OnvifPart final : public PartWithSettings<std::optional<OnvifSettings>> {
 public:
  std::string name() const override { return "onvif"; }
  std::vector<std::string> sections() const override { return {"onvif"}; }
  std::vector<std::string> camera_keys() const override { return {"onvif"}; }

  std::vector<const SettingSection*> rows() const override { return OnvifSettingSections(); }

  std::optional<OnvifSettings> ReadSettings(const Config& config) const override {
    return ParseOnvifSettings(config);
  }

  void StartWith(const Config&, const std::optional<OnvifSettings>& read,
                 PartContext& context) override {
    hub_ = &context.hub;
    h264_ = context.h264 != nullptr;
    if (context.rtsp != nullptr) rtsp_ = *context.rtsp;
    context.http.AddMetrics([this](MetricsWriter& metrics) { WriteMetrics(metrics); });
    Apply(WithParts(read));
  }

  void ReloadWith(const Config&, const std::optional<OnvifSettings>&,
                  const std::optional<OnvifSettings>& read) override {
    auto next = WithParts(read);
    if (next.has_value() == (settings_ != nullptr) && (!next || *next == *settings_)) return;
    LogInfo("onvif", "the onvif settings changed; the devices start again");
    Stop();
    Apply(std::move(next));
  }

  void Stop() override {
    std::lock_guard lock(mutex_);
    if (discovery_) discovery_->Stop();
    discovery_.reset();
    if (events_) events_->Close();
    for (auto& device : devices_) device->Stop();
    devices_.clear();
    if (events_) hub_->RemoveListener(events_.get());
    if (serial_) hub_->RemoveListener(serial_.get());
    events_.reset();
    serial_.reset();
    ptz_.reset();
    values_.reset();
    settings_.reset();
  }

 private:
  // The settings with what the other parts said at Start.
  std::optional<OnvifSettings> WithParts(std::optional<OnvifSettings> settings) const {
    if (!settings) return settings;
    settings->h264 = h264_;
    settings->rtsp_enabled = rtsp_.has_value();
    if (rtsp_) {
      settings->rtsp_host = rtsp_->host;
      settings->rtsp_port = rtsp_->port;
    }
    return settings;
  }

  void Apply(std::optional<OnvifSettings> parsed) {
    if (!parsed) return;
    std::lock_guard lock(mutex_);
    settings_ = std::make_shared<const OnvifSettings>(std::move(*parsed));
    credentials_.SetUsers(settings_->users);
    if (settings_->users.empty())
      LogWarning("onvif",
                 "no accounts (onvif.users or http.users): the ONVIF devices admit everyone");
    events_ = std::make_unique<EventBroker>(settings_->subscriptions,
                                            std::chrono::milliseconds(settings_->motion_quiet_ms));
    serial_ = std::make_unique<SerialExchange>(*hub_);
    ptz_ = std::make_unique<PtzMover>(*hub_);
    values_ = std::make_unique<DeviceSettings>(*hub_);
    hub_->AddListener(events_.get());
    hub_->AddListener(serial_.get());
    for (const auto& camera : settings_->cameras) {
      auto device = std::make_unique<OnvifDevice>(
          DeviceContext{*hub_, settings_, camera, *events_, *ptz_, *serial_, *values_},
          credentials_, logins_);
      std::string why;
      if (!device->Start(why)) {
        LogError("onvif", camera.name, why);
        continue;
      }
      devices_.push_back(std::move(device));
    }
    LogInfo("onvif", std::to_string(devices_.size()) + " devices on " + settings_->host +
                         " from port " + std::to_string(settings_->base_port));
    if (settings_->discovery) {
      discovery_ = std::make_unique<Discovery>(*hub_, settings_);
      std::string why;
      if (!discovery_->Start(why)) {
        LogError("onvif", "discovery: " + why);
        discovery_.reset();
      }
    }
  }

  void WriteMetrics(MetricsWriter& m) {
    std::lock_guard lock(mutex_);
    if (!settings_) return;
    for (const auto& d : devices_) {
      const std::string& camera = d->context().camera.name;
      m.Counter("vsgate_onvif_requests_total", "ONVIF requests served.",
                static_cast<double>(d->counters().requests.load()), {{"camera", camera}});
      m.Counter("vsgate_onvif_faults_total", "ONVIF requests answered with a fault.",
                static_cast<double>(d->counters().faults.load()), {{"camera", camera}});
      m.Counter("vsgate_onvif_refused_total", "ONVIF requests refused for their login.",
                static_cast<double>(d->counters().refused.load()), {{"camera", camera}});
    }
    logins_.Metrics(m);
    m.Gauge("vsgate_onvif_subscriptions", "ONVIF pull-point subscriptions open.",
            static_cast<double>(events_->subscriptions()));
    m.Counter("vsgate_onvif_ptz_requests_total", "PTZ requests sent for ONVIF moves.",
              static_cast<double>(ptz_->requests_sent()));
    if (discovery_)
      m.Counter("vsgate_onvif_probes_total", "WS-Discovery probes answered.",
                static_cast<double>(discovery_->probes_answered()));
  }

  CameraHub* hub_ = nullptr;
  bool h264_ = false;                  // the h264 part is in this build
  std::optional<ListenAddress> rtsp_;  // where the RTSP server listens, when it runs
  std::mutex mutex_;
  std::shared_ptr<const OnvifSettings> settings_;
  Credentials credentials_;
  LoginThrottle logins_{"onvif"};
  std::unique_ptr<EventBroker> events_;
  std::unique_ptr<SerialExchange> serial_;
  std::unique_ptr<PtzMover> ptz_;
  std::unique_ptr<DeviceSettings> values_;
  std::vector<std::unique_ptr<OnvifDevice>> devices_;
  std::unique_ptr<Discovery> discovery_;
};

}  // namespace

std::unique_ptr<Part> MakeOnvifPart() { return std::make_unique<OnvifPart>(); }

}  // namespace kit::gateway::onvif
