/*
 * Turns one camera's encoded pictures and PCM sound into RTP once per payload type and passes the
 * packets to the viewers that joined. Pictures enter through OnH264Unit and sound through
 * PushSound; both stamp buffers with the shared running time and push a copy into each fanout of
 * their map. Join makes fanouts on demand, and Leave drops those left without viewers. One mutex
 * guards the fanouts and the viewer count, a second the key frame rate limit, so a key frame
 * request does not wait for a push in progress.
 */
#include "webrtc/camera_feed.h"

#include <gst/gst.h>

#include <random>

namespace kit::gateway::webrtc {
namespace {

#if G_BYTE_ORDER == G_LITTLE_ENDIAN
constexpr const char* kPcmFormat = "S16LE";
#else
constexpr const char* kPcmFormat = "S16BE";
#endif

constexpr const char* kH264Caps = "video/x-h264,stream-format=byte-stream,alignment=au";

// config-interval=-1 repeats SPS and PPS with every IDR, so a viewer who joins midway can start
// decoding there.
std::string H264Payloader(int pt) {
  return "rtph264pay config-interval=-1 aggregate-mode=zero-latency mtu=1200 pt=" +
         std::to_string(pt);
}

std::string PcmCaps() {
  return std::string("audio/x-raw,format=") + kPcmFormat +
         ",layout=interleaved,rate=8000,channels=1";
}

// Equal minimum and maximum ptime fix each packet at 20 ms: 8000 samples/s * 0.02 s = 160 samples,
// one byte each in G.711.
std::string G711Payloader(int law, int pt) {
  return std::string(law == 1 ? "mulawenc ! rtppcmupay" : "alawenc ! rtppcmapay") +
         " min-ptime=20000000 max-ptime=20000000 pt=" + std::to_string(pt);
}

std::uint32_t RandomSsrc() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  // Zero is drawn again because Ssrcs uses 0 for "no sound".
  std::uint32_t ssrc = 0;
  while (ssrc == 0) ssrc = static_cast<std::uint32_t>(random());
  return ssrc;
}

GstClockTime RunningNow() { return gst_clock_get_time(SharedClock()) - SharedEpoch(); }

}  // namespace

GstClock* SharedClock() {
  static GstClock* clock = gst_system_clock_obtain();
  return clock;
}

std::uint64_t SharedEpoch() {
  static const GstClockTime epoch = gst_clock_get_time(SharedClock());
  return epoch;
}

CameraFeed::CameraFeed(std::string camera, int audio_law, H264Source& h264)
    : camera_(std::move(camera)), audio_law_(audio_law) {
  // Fixes the epoch before any unit arrives. RunningNow reads clock and epoch in one expression;
  // an epoch first taken there could be later than the reading, and the unsigned difference would
  // wrap.
  SharedEpoch();
  subscription_ = h264.Subscribe(camera_, this);
}

CameraFeed::~CameraFeed() { subscription_.reset(); }

RtpFanout* CameraFeed::Fanout(Fanouts& fanouts, bool video, int pt, std::string& why) {
  std::unique_ptr<RtpFanout>& fanout = fanouts[pt];
  if (!fanout)
    fanout = video ? RtpFanout::Make(kH264Caps, H264Payloader(pt), RandomSsrc(), why)
                   : RtpFanout::Make(PcmCaps(), G711Payloader(audio_law_, pt), RandomSsrc(), why);
  // The lookup has already inserted an empty slot; left in place, the push loops and Drop would
  // call through a null pointer.
  if (!fanout) fanouts.erase(pt);
  return fanout.get();
}

// A payloader goes with its last viewer.
void CameraFeed::Drop(Fanouts& fanouts, RtpViewer* viewer) {
  for (auto it = fanouts.begin(); it != fanouts.end();)
    it = it->second->Remove(viewer) == 0 ? fanouts.erase(it) : std::next(it);
}

bool CameraFeed::Join(RtpViewer* video, int video_pt, RtpViewer* audio, int audio_pt, Ssrcs& ssrcs,
                      std::string& why) {
  std::lock_guard lock(mutex_);
  // Both payloaders are obtained before either viewer is added, so a failure leaves nobody half
  // joined.
  RtpFanout* picture = Fanout(video_, true, video_pt, why);
  if (picture == nullptr) return false;
  RtpFanout* sound = nullptr;
  if (audio_pt >= 0 && audio_law_ >= 0) {
    sound = Fanout(audio_, false, audio_pt, why);
    if (sound == nullptr) {
      // `video` is not added yet, so this removes a picture payloader made just now and keeps one
      // that has other viewers.
      Drop(video_, video);
      return false;
    }
  }
  picture->Add(video);
  ssrcs.video = picture->ssrc();
  if (sound != nullptr) {
    sound->Add(audio);
    ssrcs.audio = sound->ssrc();
  }
  ++viewers_;
  return true;
}

std::size_t CameraFeed::Leave(RtpViewer* video, RtpViewer* audio) {
  std::lock_guard lock(mutex_);
  Drop(video_, video);
  Drop(audio_, audio);
  if (viewers_ > 0) --viewers_;
  return viewers_;
}

std::size_t CameraFeed::viewers() const {
  std::lock_guard lock(mutex_);
  return viewers_;
}

std::size_t CameraFeed::payloaders() const {
  std::lock_guard lock(mutex_);
  return video_.size() + audio_.size();
}

// Bypasses the rate limit and leaves its state untouched.
void CameraFeed::StartViewer() { subscription_->RequestIdr(); }

void CameraFeed::RequestKeyFrame() {
  std::lock_guard lock(key_mutex_);
  ++key_frame_requests_;
  const auto now = std::chrono::steady_clock::now();
  // With requests at 0, 300 and 700 ms, the first goes out and the other two merge into one
  // pending request, served by the first picture from 1000 ms on.
  if (now - last_key_request_ < kKeyFrameInterval) {
    key_request_pending_ = true;
    return;
  }
  last_key_request_ = now;
  key_request_pending_ = false;
  subscription_->RequestIdr();
}

std::uint64_t CameraFeed::key_frame_requests() const {
  std::lock_guard lock(key_mutex_);
  return key_frame_requests_;
}

void CameraFeed::OnH264Unit(const std::string&, const H264Unit& unit) {
  {
    std::lock_guard lock(key_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (key_request_pending_ && now - last_key_request_ >= kKeyFrameInterval) {
      last_key_request_ = now;
      key_request_pending_ = false;
      subscription_->RequestIdr();
    }
  }
  // Taken before the lock, so that waiting for it does not shift the timestamp.
  const GstClockTime pts = RunningNow();
  std::lock_guard lock(mutex_);
  for (auto& [pt, fanout] : video_) {
    // Push takes its buffer, hence a copy for each fanout.
    GstBuffer* buffer = gst_buffer_new_memdup(unit.data, unit.size);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
    if (!unit.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    fanout->Push(buffer);
  }
}

void CameraFeed::PushSound(const std::uint8_t* pcm, std::size_t bytes) {
  // Two bytes a sample: 320 bytes are 160 samples, or 20 ms.
  const GstClockTime duration = gst_util_uint64_scale(bytes / 2, GST_SECOND, 8000);
  // The payload's first sample was taken its length before it arrived.
  const GstClockTime now = RunningNow();
  std::lock_guard lock(mutex_);
  for (auto& [pt, fanout] : audio_) {
    GstBuffer* buffer = gst_buffer_new_memdup(pcm, bytes);
    // The clamp to 0 keeps the unsigned subtraction from wrapping just after the epoch.
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = now > duration ? now - duration : 0;
    GST_BUFFER_DURATION(buffer) = duration;
    fanout->Push(buffer);
  }
}

}  // namespace kit::gateway::webrtc
