#pragma once
// One WebRTC viewer of one camera (WHEP): a GStreamer pipeline of its own
// with webrtcbin, fed with the RTP packets of the camera's shared payloaders
// (CameraFeed): H.264, and the sound as G.711 (A-law or µ-law, the device's
// own), each on its own media stream so that the browser plays the picture
// without waiting to put it in step with the sound, which the device sends
// in 256 ms pieces. What is the viewer's own: SRTP, ICE, RTCP.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "webrtc/camera_feed.h"
#include "webrtc/offer_plan.h"
#include "webrtc/webrtc_settings.h"

typedef struct _GstElement GstElement;

namespace kit::gateway::webrtc {

class WhepSession {
 public:
  WhepSession(std::string id, std::string camera);
  ~WhepSession();
  WhepSession(const WhepSession&) = delete;
  WhepSession& operator=(const WhepSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& camera() const { return camera_; }

  // Joins `feed`, builds the pipeline, takes the offer and answers it with
  // every local candidate gathered, and starts the picture at the next key
  // frame; false with `why` (the offer refused by webrtcbin).
  // `reached_at`: the address the viewer's request came in on; a loopback
  // one is offered as a candidate too (ICE leaves loopback out otherwise).
  bool Negotiate(const std::string& offer, const OfferPlan& plan, const WebrtcSettings& settings,
                 const std::string& reached_at, std::shared_ptr<CameraFeed> feed,
                 std::string& answer, std::string& why);

  // Why the viewer is gone ("" while it is there): the ICE connection
  // failed or closed, it said goodbye, or nothing came from it for
  // `consent`.
  std::string Gone(std::chrono::milliseconds consent) const;
  // Leaves the camera's feed and ends the pipeline (the browser hears RTCP
  // BYE).
  void Close();

  std::uint64_t units_sent() const;

  // For webrtcbin's callbacks.
  struct Callbacks;

 private:
  // Where the feed's packets come in, one for each medium.
  struct Inlet : RtpViewer {
    Inlet(WhepSession& session, bool video) : session(session), video(video) {}
    void OnRtp(GstBufferList* packets, bool key) override { session.Take(video, packets, key); }
    WhepSession& session;
    const bool video;
  };
  void Take(bool video, GstBufferList* packets, bool key);

  const std::string id_;
  const std::string camera_;
  Inlet video_inlet_{*this, true};
  Inlet audio_inlet_{*this, false};

  std::mutex feed_mutex_;
  std::shared_ptr<CameraFeed> feed_;

  mutable std::mutex mutex_;  // everything below
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstElement* video_ = nullptr;  // app sources, null once closed
  GstElement* audio_ = nullptr;
  bool live_ = false;  // negotiated: packets go to the app sources
  bool waiting_for_key_ = true;
  std::uint64_t units_sent_ = 0;
  std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
  std::string failed_;  // the ICE failure or the goodbye
  struct Gathering;
  std::unique_ptr<Gathering> gathering_;
};

}  // namespace kit::gateway::webrtc
