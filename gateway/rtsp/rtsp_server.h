#pragma once
// Every camera at rtsp://HOST:PORT/NAME, through GStreamer's RTSP server.
// Video goes out as it came, MPEG-4 Part 2 over RTP (the stream's
// configuration headers as the SDP's config); the sound, decoded by Nuvadec,
// goes out as G.711 in the device's own law (PCMA or PCMU). All clients of
// one camera share one pipeline fed from the camera's one connection.
//
// A device that goes away and comes back with the same stream description
// resumes on the same session: the client sees a pause, then the picture
// from the next key frame. A stream that comes back different (another
// picture size or audio law) ends the sessions with EOS; the client's next
// PLAY gets the new one. A camera removed by a reload ends its sessions too.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_listener.h"
#include "core/config.h"
#include "http/metrics_writer.h"

namespace kit::gateway {

class RtspServer : public CameraListener {
 public:
  explicit RtspServer(RtspConfig config);
  ~RtspServer() override;
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Binds and starts the server's own main loop thread; false with `why`.
  bool Start(std::string& why);
  // Ends every session and the loop.
  void Stop();
  int port() const { return port_; }

  // Mounts /NAME for every camera, unmounts the others (their sessions end).
  void SetCameras(const std::vector<CameraConfig>& cameras);

  void Metrics(MetricsWriter& metrics) const;

  // From the cameras.
  void OnStreamStarted(const std::string& camera, const StreamDescription& stream) override;
  void OnVideoFrame(const std::string& camera, const VideoFrame& frame) override;
  void OnAudioPayload(const std::string& camera, const AudioPayload& payload) override;
  void OnStreamStopped(const std::string& camera, short code) override;

  // Whether a DESCRIBE of `camera` can be answered now.
  bool Describable(const std::string& camera) const;

  struct Feed;

 private:
  std::shared_ptr<Feed> FindFeed(const std::string& camera) const;

  RtspConfig config_;
  struct Loop;
  std::unique_ptr<Loop> loop_;
  int port_ = 0;
  mutable std::shared_mutex feeds_mutex_;
  std::map<std::string, std::shared_ptr<Feed>> feeds_;
};

}  // namespace kit::gateway
