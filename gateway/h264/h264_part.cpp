/*
 * Ties the shared H.264 encoders to the life of the program's parts. StartWith creates the
 * H264Streams on the hub's pictures and publishes it through the context, a reload passes new
 * settings on to it, and Stop destroys it.
 */
#include "h264/h264_part.h"

#include "camera/camera_hub.h"
#include "h264/h264_settings.h"
#include "h264/h264_streams.h"
#include "http/http_server.h"

namespace kit::gateway::h264 {
namespace {

class H264Part : public PartWithSettings<H264Settings> {
 public:
  std::string name() const override { return "h264"; }
  std::vector<std::string> sections() const override { return {"h264"}; }
  std::vector<std::string> camera_keys() const override { return {"h264_kbit"}; }

  std::vector<const SettingSection*> rows() const override { return H264SettingSections(); }

  H264Settings ReadSettings(const Config& config) const override {
    return ReadH264Settings(config);
  }

  void StartWith(const Config&, const H264Settings& settings, PartContext& context) override {
    streams_ = std::make_unique<H264Streams>(settings, context.hub.pictures());
    // The context gets a borrowed pointer; streams_ stays the owner, so whoever takes it from the
    // context must be done with it before Stop.
    context.h264 = streams_.get();
    H264Streams* streams = streams_.get();
    context.http.AddMetrics([streams](MetricsWriter& m) { streams->Metrics(m); });
  }

  void ReloadWith(const Config&, const H264Settings&, const H264Settings& now) override {
    // streams_ is null before StartWith and after Stop, and a reload then has nothing to
    // configure.
    if (streams_) streams_->Configure(now);
  }

  // Stops after the parts that consume it (they start after it).
  void Stop() override { streams_.reset(); }

 private:
  std::unique_ptr<H264Streams> streams_;
};

}  // namespace

std::unique_ptr<Part> MakeH264Part() { return std::make_unique<H264Part>(); }

}  // namespace kit::gateway::h264
