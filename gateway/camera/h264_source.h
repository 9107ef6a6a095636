#pragma once
// The cameras in H.264, as the parts that send it (RTSP's H.264 path,
// WebRTC, ...) see them: subscribe to a camera and receive its access units
// until the subscription is dropped. The h264 part offers it
// (PartContext::h264); the parts that use it know nothing else of it.
//
//   auto sub = source.Subscribe("door", &consumer);   // encoding starts
//   ... consumer.OnH264Unit(...) on the encoder's thread ...
//   sub.reset();                                      // leaves
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kit::gateway {

// One access unit in Annex B; its bytes live only during the call.
struct H264Unit {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool key = false;             // an IDR with SPS and PPS in front
  std::int64_t receive_us = 0;  // when the device's frame arrived (monotonic)
  std::int64_t encoded_us = 0;  // when it left the encoder (monotonic)
  int width = 0;
  int height = 0;
};

class H264Consumer {
 public:
  virtual ~H264Consumer() = default;
  // On the camera's encoder thread; return quickly, never unsubscribe here.
  virtual void OnH264Unit(const std::string& camera, const H264Unit& unit) = 0;
  // The camera's stream stopped or started again: the next unit is an IDR,
  // perhaps of another size.
  virtual void OnH264Break(const std::string& /*camera*/) {}
};

// Dropping it leaves; the consumer gets no call once the destructor returned.
class H264Subscription {
 public:
  virtual ~H264Subscription() = default;
  // The next picture is encoded as an IDR (a receiver lost a picture).
  virtual void RequestIdr() = 0;
};

class H264Source {
 public:
  virtual ~H264Source() = default;
  virtual std::unique_ptr<H264Subscription> Subscribe(const std::string& camera,
                                                      H264Consumer* consumer) = 0;
};

}  // namespace kit::gateway
