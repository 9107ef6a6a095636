/*
 * Ties the RTSP server to the gateway's life cycle: settings are read and checked, StartWith
 * creates the server and connects it to the camera hub and the metrics, ReloadWith passes on what
 * can change while running, and Stop disconnects it. The server exists only if RTSP was enabled at
 * start; without it, ReloadWith and Stop return at once.
 */
#include "rtsp/rtsp_part.h"

#include <stdexcept>

#include "camera/camera_hub.h"
#include "core/log.h"
#include "http/http_server.h"
#include "rtsp/rtsp_server.h"
#include "rtsp/rtsp_settings.h"
#include "rtsp/rtsp_tls.h"

namespace kit::gateway::rtsp {
namespace {

class RtspPart : public PartWithSettings<RtspSettings> {
 public:
  std::string name() const override { return "rtsp"; }
  std::vector<std::string> sections() const override { return {"rtsp"}; }
  std::vector<std::string> camera_keys() const override { return {"rtsp_codec"}; }
  std::vector<const SettingSection*> rows() const override { return RtspSettingSections(); }

  RtspSettings ReadSettings(const Config& config) const override {
    RtspSettings settings = ReadRtspSettings(config);
    if (settings.enabled) CheckRtspTls(settings.tls);
    // The codec is discarded here; the call matters only for an error it may raise over a camera's
    // setting.
    for (const auto& camera : config.cameras) RtspCodecOf(camera);
    return settings;
  }

  void StartWith(const Config& config, const RtspSettings& settings,
                 PartContext& context) override {
    started_ = settings;
    if (!settings.enabled) return;
    server_ = std::make_unique<RtspServer>(settings, context.h264);
    server_->SetLocator(context.locator);
    std::string why;
    if (!server_->Start(why)) throw std::runtime_error(why);
    // Read after Start, when the bound port is known. The context gets a pointer to this member,
    // so the part must outlive its users.
    listening_ = {settings.listen.host, server_->port()};
    context.rtsp = &listening_;
    server_->SetCameras(config.cameras);
    hub_ = &context.hub;
    hub_->AddListener(server_.get());
    RtspServer* server = server_.get();
    context.http.AddMetrics([server](MetricsWriter& m) { server->Metrics(m); });
  }

  // Compares with the settings the server started with, not those of the last reload: changing the
  // port and then changing it back gives a warning the first time and none the second.
  void ReloadWith(const Config& config, const RtspSettings&, const RtspSettings& next) override {
    if (!server_) return;
    if (!(next.listen == started_.listen) || !next.enabled ||
        next.tls.enabled() != started_.tls.enabled() ||
        (next.tls.enabled() && !(next.tls_listen == started_.tls_listen)))
      LogWarning("rtsp",
                 "a new listen address or switching RTSP or RTSPS on or off takes effect at the "
                 "next start");
    // Accounts and the certificate (renewed in place, say) apply to the
    // clients that come next.
    std::string why;
    if (!server_->UpdateAccess(next, why))
      LogError("rtsp", "keeping the accounts and certificate in use: " + why);
    // Runs even when the new accounts or certificate were refused, so camera changes still apply.
    server_->SetCameras(config.cameras);
  }

  void Stop() override {
    if (!server_) return;
    // Leaves the hub before stopping, so the hub has no stopped server to notify. The object
    // itself is kept, as the metrics callback holds a plain pointer to it.
    hub_->RemoveListener(server_.get());
    server_->Stop();
  }

 private:
  RtspSettings started_;     // what the server started with
  ListenAddress listening_;  // the address bound (a port 0 in the file: the one taken)
  CameraHub* hub_ = nullptr;
  std::unique_ptr<RtspServer> server_;
};

}  // namespace

std::unique_ptr<Part> MakeRtspPart() { return std::make_unique<RtspPart>(); }

}  // namespace kit::gateway::rtsp
