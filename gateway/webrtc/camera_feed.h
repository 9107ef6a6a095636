#pragma once
// What the WebRTC viewers of one camera share: its one H.264 subscription
// and one RTP payloading per payload type of picture and of sound (viewers
// of one browser kind all negotiate the same ones). Every viewer's pipeline
// then only encrypts and sends (SRTP, ICE).
//
// Timestamps: the RTP buffers carry the time of the shared clock since
// SharedEpoch(); each viewer's pipeline runs on that clock with that base
// time, so that webrtcbin's clock synchronisation holds nothing back.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camera/h264_source.h"
#include "webrtc/rtp_fanout.h"

typedef struct _GstClock GstClock;

namespace kit::gateway::webrtc {

// The clock and base time of every WebRTC pipeline.
GstClock* SharedClock();
std::uint64_t SharedEpoch();

class CameraFeed : public H264Consumer {
 public:
  // A viewer's key frame requests (PLI, FIR) reach the encoder at most
  // this often; more in between are served when it is up.
  static constexpr std::chrono::milliseconds kKeyFrameInterval{1000};

  struct Ssrcs {
    std::uint32_t video = 0;
    std::uint32_t audio = 0;  // 0 without sound
  };

  // `audio_law`: 0 A-law, 1 µ-law, -1 none. Starts the camera's encoder.
  CameraFeed(std::string camera, int audio_law, H264Source& h264);
  ~CameraFeed() override;
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  const std::string& camera() const { return camera_; }
  int audio_law() const { return audio_law_; }

  // `viewer` gets the picture payloaded with `video_pt` and, unless
  // `audio_pt` is -1, the sound with `audio_pt`, until Leave. False with
  // `why` when a payloader cannot be built.
  bool Join(RtpViewer* video, int video_pt, RtpViewer* audio, int audio_pt, Ssrcs& ssrcs,
            std::string& why);
  // The viewers left.
  std::size_t Leave(RtpViewer* video, RtpViewer* audio);
  std::size_t viewers() const;

  // A viewer joined: the next picture is an IDR, at once.
  void StartViewer();
  // A viewer lost pictures (PLI or FIR): an IDR, rate-limited.
  void RequestKeyFrame();

  // 16-bit PCM at 8 kHz, `bytes` long, ending now.
  void PushSound(const std::uint8_t* pcm, std::size_t bytes);
  void OnH264Unit(const std::string& camera, const H264Unit& unit) override;

  // RTP payloaders running now (picture and sound).
  std::size_t payloaders() const;
  std::uint64_t key_frame_requests() const;

 private:
  using Fanouts = std::map<int, std::unique_ptr<RtpFanout>>;  // by payload type
  RtpFanout* Fanout(Fanouts& fanouts, bool video, int pt, std::string& why);
  static void Drop(Fanouts& fanouts, RtpViewer* viewer);

  const std::string camera_;
  const int audio_law_;

  mutable std::mutex mutex_;  // the payloaders; held while pushing
  Fanouts video_;
  Fanouts audio_;
  std::size_t viewers_ = 0;

  mutable std::mutex key_mutex_;  // the rate limit
  std::chrono::steady_clock::time_point last_key_request_{};
  bool key_request_pending_ = false;
  std::uint64_t key_frame_requests_ = 0;

  // Last: leaves the encoder first.
  std::unique_ptr<H264Subscription> subscription_;
};

}  // namespace kit::gateway::webrtc
