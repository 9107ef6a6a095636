#pragma once
// The device's encoder: one producer per stream description (resolution,
// audio law, audio bit rate) that draws, encodes and paces frames and audio
// payloads for every stream connection subscribed to it. Frame rate, key
// interval, CBR, compression and audio on/off are read live from the
// settings; a change of the description makes new connections get a new
// producer while the running ones keep what their description said.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "emulator/device_state.h"

namespace emulator {

struct MediaItem {
  bool audio = false;
  bool key = false;
  long index = 0;  // frame number (video)
  std::shared_ptr<const std::string> data;
};

struct StreamDescription {
  int resolution_code = 0;
  int audio_law = 0;
  int audio_bit_rate = 2;
  auto tie() const { return std::tie(resolution_code, audio_law, audio_bit_rate); }
  bool operator<(const StreamDescription& o) const { return tie() < o.tie(); }
};

class MediaProducer;

// One connection's queue. Video starts at a key frame; a connection that
// falls far behind loses its backlog and starts again at the next key frame.
class Subscription {
 public:
  explicit Subscription(std::shared_ptr<MediaProducer> producer);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  const std::string& headers() const;
  const StreamDescription& description() const;
  // Waits up to `ms` for the next item.
  bool Next(MediaItem& item, int ms);
  // Drops the backlog and waits for a key frame again (after a stall).
  void Restart();

 private:
  friend class MediaProducer;
  void Offer(const MediaItem& item);  // producer thread

  std::shared_ptr<MediaProducer> producer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MediaItem> queue_;
  bool need_key_ = true;
};

class MediaProducer {
 public:
  MediaProducer(const StreamDescription& description, DeviceState& state, double speed,
                int audio_payload_ms, bool stamp_send_time, int loop_frames);
  ~MediaProducer();

  const std::string& headers() const { return headers_; }
  const StreamDescription& description() const { return description_; }
  void RequestKeyFrame() { key_requested_ = true; }

 private:
  friend class Subscription;
  struct LiveSettings;
  void Attach(Subscription* s);
  void Detach(Subscription* s);
  LiveSettings ReadSettings() const;
  void Run();

  StreamDescription description_;
  DeviceState& state_;
  double speed_;
  int audio_payload_ms_;
  bool stamp_send_time_;
  int loop_frames_;
  std::string headers_;
  std::atomic<bool> key_requested_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Subscription*> subscribers_;
  std::thread thread_;
};

// Hands each new stream connection a subscription to the producer of the
// current description, creating the producer on demand.
class MediaHub {
 public:
  MediaHub(DeviceState& state, double speed, int audio_payload_ms, bool stamp_send_time,
           int loop_frames)
      : state_(state),
        speed_(speed),
        audio_payload_ms_(audio_payload_ms),
        stamp_send_time_(stamp_send_time),
        loop_frames_(loop_frames) {}
  std::unique_ptr<Subscription> Join();
  void RequestKeyFrame();
  StreamDescription CurrentDescription() const;

 private:
  DeviceState& state_;
  double speed_;
  int audio_payload_ms_;
  bool stamp_send_time_;
  int loop_frames_;
  std::mutex mutex_;
  std::map<StreamDescription, std::weak_ptr<MediaProducer>> producers_;
};

}  // namespace emulator
