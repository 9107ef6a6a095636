#pragma once
// Every camera at rtsp://HOST:PORT/NAME, through GStreamer's RTSP server.
// Video goes out as it came, MPEG-4 Part 2 over RTP (the stream's
// configuration headers as the SDP's config); the sound, decoded by Nuvadec,
// goes out as G.711 in the device's own law (PCMA or PCMU). All clients of
// one camera share one pipeline fed from the camera's one connection.
//
// /NAME/h264 serves the same camera in H.264 (the camera's one shared
// encoder, camera/h264_source.h) with the same sound; /NAME/mpeg4 is always
// the passthrough. A camera's `rtsp_codec: h264` makes /NAME the H.264 one.
//
// A device that goes away and comes back with the same stream description
// resumes on the same session: the client sees a pause, then the picture
// from the next key frame. A stream that comes back different (another
// picture size or audio law) ends the sessions with EOS; the client's next
// PLAY gets the new one. A camera removed by a reload ends its sessions too.
//
// With rtsp.tls the same cameras are also at rtsps://HOST:TLSPORT/NAME: a
// second GStreamer server on the same loop and mount points whose
// connections are TLS, with the same accounts.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_listener.h"
#include "camera/camera_locator.h"
#include "camera/h264_source.h"
#include "core/config.h"
#include "core/metrics_writer.h"
#include "http/login_throttle.h"
#include "rtsp/rtsp_settings.h"

typedef struct _GstRTSPMountPoints GstRTSPMountPoints;

namespace kit::gateway::rtsp {

// The path of a camera's H.264 stream on the RTSP server.
constexpr const char* kRtspH264Suffix = "/h264";
constexpr const char* kRtspPassthroughSuffix = "/mpeg4";

// The camera's `rtsp_codec` (what /NAME serves): "mpeg4" (default) or
// "h264"; ConfigError for another value.
std::string RtspCodecOf(const CameraConfig& camera);

class RtspServer : public CameraListener {
 public:
  // `h264` may be null: then there is no /NAME/h264.
  RtspServer(RtspSettings settings, H264Source* h264);
  ~RtspServer() override;
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Binds and starts the server's own main loop thread; false with `why`.
  bool Start(std::string& why);
  // Ends every session and the loop.
  void Stop();
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }  // 0 without RTSPS

  // New accounts and a certificate read again, for the clients that come
  // next; the addresses stay. False with `why` (the running ones stay) when
  // the certificate cannot be loaded.
  bool UpdateAccess(const RtspSettings& settings, std::string& why);

  // Mounts /NAME for every camera, unmounts the others (their sessions end).
  void SetCameras(const std::vector<CameraConfig>& cameras);

  void Metrics(MetricsWriter& metrics) const;

  // From the cameras.
  void OnStreamStarted(const std::string& camera, const CameraStream& stream) override;
  void OnVideoFrame(const std::string& camera, const VideoFrame& frame) override;
  void OnAudioPayload(const std::string& camera, const AudioPayload& payload) override;
  void OnStreamStopped(const std::string& camera, short code) override;

  // Whether a DESCRIBE of `camera` can be answered now.
  bool Describable(const std::string& camera) const;
  // Where another member of the cluster serves the camera of `path`
  // ("/NAME..."): the full URL to redirect to.
  std::optional<std::string> RedirectFor(const std::string& path) const;
  // Cameras served elsewhere in a cluster are redirected; set before Start.
  void SetLocator(const CameraLocator* locator);

  struct Feed;

 private:
  // The camera's feeds: its passthrough and its H.264 one.
  struct Mounts {
    std::shared_ptr<Feed> passthrough;
    std::shared_ptr<Feed> h264;
    bool h264_default = false;
  };
  std::vector<std::shared_ptr<Feed>> FeedsOf(const std::string& camera) const;
  std::shared_ptr<Feed> AddFeed(GstRTSPMountPoints* mounts, const CameraConfig& camera, bool h264);

  RtspSettings config_;
  H264Source* h264_;
  LoginThrottle logins_{"rtsp"};
  struct Loop;
  std::unique_ptr<Loop> loop_;
  int port_ = 0;
  int tls_port_ = 0;
  mutable std::shared_mutex feeds_mutex_;
  std::map<std::string, Mounts> feeds_;
  const CameraLocator* locator_ = nullptr;
};

}  // namespace kit::gateway::rtsp
