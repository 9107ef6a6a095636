#include "rtsp/rtsp_part.h"

#include <stdexcept>

#include "camera/camera_hub.h"
#include "core/log.h"
#include "http/http_server.h"
#include "rtsp/rtsp_server.h"

namespace kit::gateway::rtsp {
namespace {

class RtspPart : public Part {
 public:
  std::string name() const override { return "rtsp"; }
  std::vector<std::string> camera_keys() const override { return {"rtsp_codec"}; }
  void Check(const Config& config) const override {
    for (const auto& camera : config.cameras) RtspCodecOf(camera);
  }

  void Start(const Config& config, PartContext& context) override {
    if (!config.rtsp.enabled) return;
    listen_ = config.rtsp.listen;
    server_ = std::make_unique<RtspServer>(config.rtsp, context.h264);
    server_->SetLocator(context.locator);
    std::string why;
    if (!server_->Start(why)) throw std::runtime_error(why);
    server_->SetCameras(config.cameras);
    hub_ = &context.hub;
    hub_->AddListener(server_.get());
    RtspServer* server = server_.get();
    context.http.AddMetrics([server](MetricsWriter& m) { server->Metrics(m); });
  }

  void Reload(const Config& config) override {
    if (!server_) return;
    if (config.rtsp.listen.text() != listen_.text() || !config.rtsp.enabled)
      LogWarning("rtsp",
                 "a new listen address or switching RTSP off takes effect at the next start");
    server_->SetCameras(config.cameras);
  }

  void Stop() override {
    if (!server_) return;
    hub_->RemoveListener(server_.get());
    server_->Stop();
  }

 private:
  ListenAddress listen_;
  CameraHub* hub_ = nullptr;
  std::unique_ptr<RtspServer> server_;
};

}  // namespace

std::unique_ptr<Part> MakeRtspPart() { return std::make_unique<RtspPart>(); }

}  // namespace kit::gateway::rtsp
