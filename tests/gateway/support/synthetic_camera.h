#pragma once
// A camera as the hub's listeners hear it, without a device or a hub: its
// stream description, then real MPEG-4 frames (the simulator's encoder; a
// key frame carries the stream's headers, as the control's do) on a clock
// the test moves, handed to any CameraListener the way a camera's thread
// calls it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_listener.h"

namespace kit::gateway::test {

class SyntheticCamera {
 public:
  // `key_interval` frames from one key frame to the next, `fps` a second.
  SyntheticCamera(std::string name, int width = 176, int height = 144, int fps = 10,
                  int key_interval = 10);

  const std::string& name() const { return name_; }
  const CameraStream& stream() const { return stream_; }
  std::int64_t now_us() const { return now_us_; }

  // OnStreamStarted with this camera's description.
  void StartStream(CameraListener& listener) const;
  // The next `count` frames, 1 / fps apart on the camera's clock.
  void SendFrames(CameraListener& listener, int count);
  // One frame, as SendFrames gives them.
  VideoFrame NextFrame();
  // Moves the clock on, as a gap in the stream would.
  void Skip(std::chrono::microseconds gap) { now_us_ += gap.count(); }

 private:
  std::string name_;
  CameraStream stream_;
  int fps_;
  std::vector<std::shared_ptr<const FrameBlock>> gop_;  // one key interval, encoded once
  long index_ = 0;
  std::int64_t now_us_ = 1'000'000;
};

}  // namespace kit::gateway::test
