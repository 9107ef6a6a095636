#pragma once
// One WebRTC viewer of one camera (WHEP): a GStreamer pipeline of its own
// ending in webrtcbin, fed with the camera's shared H.264 access units and
// its sound as G.711 (A-law or µ-law, the device's own), each on its own
// media stream so that the browser plays the picture without waiting to
// put it in step with the sound, which the device sends in 256 ms pieces.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "camera/h264_source.h"
#include "webrtc/offer_plan.h"
#include "webrtc/webrtc_settings.h"

typedef struct _GstElement GstElement;

namespace kit::gateway::webrtc {

class WhepSession : public H264Consumer {
 public:
  WhepSession(std::string id, std::string camera, int audio_law);
  ~WhepSession() override;
  WhepSession(const WhepSession&) = delete;
  WhepSession& operator=(const WhepSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& camera() const { return camera_; }

  // Builds the pipeline, takes the offer and answers it with every local
  // candidate gathered; false with `why` (the offer refused by webrtcbin).
  // `reached_at`: the address the viewer's request came in on; a loopback
  // one is offered as a candidate too (ICE leaves loopback out otherwise).
  bool Negotiate(const std::string& offer, const OfferPlan& plan, const WebrtcSettings& settings,
                 const std::string& reached_at, std::string& answer, std::string& why);
  // The picture starts flowing: the camera's encoder, held until Close.
  void Attach(std::unique_ptr<H264Subscription> subscription);

  // 16-bit PCM at 8 kHz, the payload's length long, ending now.
  void PushSound(const std::uint8_t* pcm, std::size_t bytes);
  void OnH264Unit(const std::string& camera, const H264Unit& unit) override;

  // Why the viewer is gone ("" while it is there): the ICE connection
  // failed or closed, it said goodbye, or nothing came from it for
  // `consent`.
  std::string Gone(std::chrono::milliseconds consent) const;
  // Leaves the encoder and ends the pipeline (the browser hears RTCP BYE).
  void Close();

  std::uint64_t units_sent() const;

  // For webrtcbin's callbacks.
  struct Callbacks;

 private:
  const std::string id_;
  const std::string camera_;
  const int audio_law_;

  std::mutex subscription_mutex_;
  std::unique_ptr<H264Subscription> subscription_;

  mutable std::mutex mutex_;  // everything below
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstElement* video_ = nullptr;  // app sources, null once closed
  GstElement* audio_ = nullptr;
  bool waiting_for_key_ = true;
  std::uint64_t units_sent_ = 0;
  std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
  std::string failed_;  // the ICE failure or the goodbye
  struct Gathering;
  std::unique_ptr<Gathering> gathering_;
};

}  // namespace kit::gateway::webrtc
