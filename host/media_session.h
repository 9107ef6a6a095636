#pragma once
// The control's own stream seen through its media extension: the stream
// description, running counts for a status line, whether the stream runs,
// the latest decoded picture, and each compressed video frame for a host
// that passes it on. The control's one connection is all it uses.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/control_host.h"
#include "host/media_tap.h"
#include "host/stream_session.h"

namespace kit::host {

class MediaSession final : private IZelVSMediaSink {
 public:
  // Joins the host's control before it connects. `pictures`: the control
  // decodes pictures even without a window. Null with `why` when the
  // control offers no media extension.
  static std::unique_ptr<MediaSession> Attach(ControlHost& host, bool pictures, std::string& why);
  ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Whether a stream runs, waiting up to `ms` for it to start (the stream
  // starts at its first key frame, a moment after Connect).
  bool WaitForStart(int ms);
  StreamDescription description() const;
  StreamCounts counts() const;
  ZelVSStreamCounters counters() const;
  // The error code of the last stop (0: the host's Disconnect), and how
  // many stops there were: a caller notices a new one by the count.
  short stop_code() const;
  std::uint64_t stops() const;

  // The latest decoded picture (24-bit DIB); false while there is none.
  bool Picture(std::vector<std::uint8_t>& dib, int& width, int& height) const;
  // Whether a picture is there, waiting up to `ms` for the first one.
  bool WaitForPicture(int ms) const;
  // Whether the control hands out every picture (and so decodes each one to
  // 24 bits besides drawing it). A host with a window turns it off and asks
  // for single pictures with TakePicture instead.
  void SetPictureConsumer(bool on);
  // A picture decoded after the call began, waiting up to `ms` for it: the
  // control is a picture consumer for that long if it was not one.
  bool TakePicture(std::vector<std::uint8_t>& dib, int& width, int& height, int ms);

  void SetSoundOutput(bool on);
  // Called on the control's fetch thread with each compressed video frame
  // (key frames start with the configuration); it must return quickly.
  void SetVideoFrameCallback(
      std::function<void(const std::uint8_t* data, int size, bool key)> callback);

 private:
  explicit MediaSession(ComPtr<IZelVSMediaTap> tap) : tap_(std::move(tap)) {}
  void OnStreamStarted(const ZelVSStreamDescription& description) override;
  void OnVideoFrame(const ZelVSMediaFrame& frame) override;
  void OnStreamStopped(short code) override;
  void OnPicture(const ZelVSPicture& picture) override;

  ComPtr<IZelVSMediaTap> tap_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  StreamDescription description_;
  bool running_ = false;
  short stop_code_ = 0;
  std::uint64_t stops_ = 0;
  std::uint64_t picture_sequence_ = 0;
  bool picture_consumer_ = false;  // the host's thread
  std::function<void(const std::uint8_t*, int, bool)> video_callback_;
};

}  // namespace kit::host
