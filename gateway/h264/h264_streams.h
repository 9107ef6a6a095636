#pragma once
// H.264 for every camera, on demand: while any consumer (an RTSP session of
// the H.264 path, a WebRTC viewer, ...) subscribes to a camera, the
// camera's shared decoded pictures (camera/picture_source.h) are encoded
// once, on the camera's picture thread, whatever the number of consumers;
// the encoder stops `linger` after the last one leaves. Every device key frame gives an IDR, and so does the
// first picture after a consumer joins a running encoder, so that a new
// consumer starts at once. Consumers see it as an H264Source
// (camera/h264_source.h).
//
//   auto sub = streams.Subscribe("door", &consumer);   // encoding starts
//   ... consumer.OnH264Unit(...) on the encoder's thread ...
//   sub.reset();                                       // leaves
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "camera/h264_source.h"
#include "camera/picture_source.h"
#include "core/metrics_writer.h"
#include "h264/h264_settings.h"

namespace kit::gateway::h264 {

class H264Streams : public H264Source {
 public:
  class Channel;
  class Subscription : public H264Subscription {
   public:
    ~Subscription() override;
    void RequestIdr() override;

   private:
    friend class H264Streams;
    Subscription(H264Streams& owner, std::shared_ptr<Channel> channel, H264Consumer* consumer);
    H264Streams& owner_;
    std::shared_ptr<Channel> channel_;
    H264Consumer* consumer_;
  };

  H264Streams(H264Settings settings, PictureSources& pictures);
  ~H264Streams() override;
  H264Streams(const H264Streams&) = delete;
  H264Streams& operator=(const H264Streams&) = delete;

  std::unique_ptr<H264Subscription> Subscribe(const std::string& camera,
                                              H264Consumer* consumer) override;
  // A reload: bit rates and encoder choice apply from each encoder's next
  // start.
  void Configure(H264Settings settings);
  // Encoders running now.
  std::size_t encoding() const;
  void Metrics(MetricsWriter& metrics) const;

 private:
  void Release(const std::shared_ptr<Channel>& channel, H264Consumer* consumer);
  void Reap(bool all);

  PictureSources& pictures_;
  mutable std::shared_mutex mutex_;  // everything below
  H264Settings settings_;
  std::map<std::string, std::shared_ptr<Channel>> channels_;
  std::map<std::string, std::uint64_t> started_;  // encoders started per camera

  std::mutex reaper_mutex_;
  std::condition_variable reaper_wake_;
  bool stopping_ = false;
  std::thread reaper_;  // ends encoders idle for `linger`
};

}  // namespace kit::gateway::h264
