#pragma once
// Every camera's decoded pictures, made once for all the parts that need
// them (the H.264 encoder, the console's live views, snapshots, motion
// snapshots): while anyone subscribes to a camera, its frames are decoded
// on one thread of that camera's own ("door/pict"), from a key frame on,
// into shared immutable pictures (camera/picture.h); JPEG is encoded once
// per picture and width (camera/picture_jpeg.h). Decoding goes on kLinger
// after the last subscriber leaves, so that a picture now and then keeps it
// warm; then the thread ends and nothing of the camera wakes any more. A
// snapshot takes OnePicture: it leaves nothing decoding behind, and a
// camera nobody decodes gives the picture of its newest key frame (one
// decode, none when that picture was made already).
//
//   auto sub = hub.pictures().Subscribe("door");       // decoding starts
//   PictureRef p = sub->Next(0, 2s);                    // a picture, or null
//   JpegRef jpeg = sub->Jpeg(p, 320, 80, why);          // shared by every viewer
//
// A subscriber that wants every picture in order passes a PictureConsumer:
// it hears each one on the camera's picture thread (return quickly: the
// next picture waits for it), from the next key frame on (the picture of
// an older one is for those that take the newest).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_listener.h"
#include "camera/picture.h"
#include "camera/picture_jpeg.h"

namespace kit::gateway {

class PictureConsumer {
 public:
  virtual ~PictureConsumer() = default;
  // Each picture, in order, on the camera's picture thread.
  virtual void OnPicture(const std::string& camera, const PictureRef& picture) = 0;
  // The stream stopped or started again: the next picture starts at a key
  // frame, perhaps of another size.
  virtual void OnPictureBreak(const std::string& /*camera*/) {}
};

class PictureSources : public CameraListener {
 public:
  // Decoding goes on this long after the last subscriber left.
  static constexpr std::chrono::seconds kLinger{5};
  // Frames waiting for the decoder at most; beyond, it starts again at the
  // next key frame.
  static constexpr std::size_t kQueueLimit = 50;

  class Source;
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // The newest picture whose number is above `after`, waiting up to
    // `wait` for one; null when none came.
    PictureRef Next(std::uint64_t after, std::chrono::milliseconds wait) const;
    // The newest picture for which `accept` holds (the newest picture and
    // the newest key picture are tried), waiting up to `wait`.
    PictureRef Wait(const std::function<bool(const Picture&)>& accept,
                    std::chrono::milliseconds wait) const;
    // The arrival time (monotonic µs) of the newest frame that is or will
    // be decoded: a picture this new shows the camera as it is now.
    std::int64_t current_us() const;
    // `picture` as JPEG at `width` (0: its own), encoded once for all.
    JpegRef Jpeg(const PictureRef& picture, int width, int quality, std::string& why) const;

   private:
    friend class PictureSources;
    Subscription(std::shared_ptr<Source> source, PictureConsumer* consumer, bool linger);
    std::shared_ptr<Source> source_;
    PictureConsumer* consumer_;
    bool linger_;
  };

  PictureSources();
  ~PictureSources() override;
  PictureSources(const PictureSources&) = delete;
  PictureSources& operator=(const PictureSources&) = delete;

  // A camera's pictures, for as long as the subscription is held (the
  // camera need not stream yet, nor be configured yet).
  std::unique_ptr<Subscription> Subscribe(const std::string& camera,
                                          PictureConsumer* consumer = nullptr);
  // The same for one picture: decoding does not linger after it.
  std::unique_ptr<Subscription> OnePicture(const std::string& camera);
  // While nobody decodes the camera: the picture of its newest key frame,
  // decoded on the caller's thread once (none when it is there already);
  // null when it has none, or while its pictures are being decoded (then
  // a subscription's newest is current).
  PictureRef KeptPicture(const std::string& camera);
  // `picture` of `camera` as JPEG, as a subscription's Jpeg.
  JpegRef Jpeg(const std::string& camera, const PictureRef& picture, int width, int quality,
               std::string& why);
  // Every waiting Next or Wait returns at once, now and from now on
  // (shutdown: the HTTP server waits for its streams).
  void WakeAll();

  struct Counters {
    std::string camera;
    bool decoding = false;
    std::size_t subscribers = 0;
    std::uint64_t decoded = 0;  // pictures made
    std::uint64_t broken = 0;   // frames that gave none
    std::uint64_t dropped = 0;  // frames dropped because the decoder fell behind
    std::uint64_t starts = 0;   // times decoding started
    PictureJpeg::Counters jpeg;
  };
  std::vector<Counters> counters() const;
  // Cameras being decoded now.
  std::size_t decoding() const;

  void OnStreamStarted(const std::string& camera, const CameraStream& stream) override;
  void OnVideoFrame(const std::string& camera, const VideoFrame& frame) override;
  void OnStreamStopped(const std::string& camera, short code) override;

 private:
  std::shared_ptr<Source> Find(const std::string& camera) const;
  std::unique_ptr<Subscription> Open(const std::string& camera, PictureConsumer* consumer,
                                     bool linger);

  mutable std::mutex mutex_;  // the map
  std::map<std::string, std::shared_ptr<Source>> sources_;
  bool woken_ = false;
};

}  // namespace kit::gateway
