#pragma once
// A camera for the recorder's tests: real MPEG-4 frames (a synthetic
// camera's, QCIF) on a clock the test moves, so minutes of stream take
// milliseconds, and ffprobe's verdict on what was written.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/media_frame.h"
#include "recording/recorders.h"
#include "synthetic_camera.h"

namespace kit::gateway::recording::test {

class FakeCamera {
 public:
  // `key_interval` frames from one key frame to the next, `fps` per second;
  // its wall clock starts `age` ago.
  explicit FakeCamera(int fps = 10, int key_interval = 20,
                      std::chrono::hours age = std::chrono::hours(24));

  const MediaFormat& format() const { return format_; }
  // The next frame, `1 / fps` after the previous one.
  MediaFrame Next();
  // The time of the frame Next will give.
  std::int64_t now_us() const { return camera_.now_us(); }
  WallTime wall() const;
  void Skip(std::chrono::microseconds d) { camera_.Skip(d); }

 private:
  kit::gateway::test::SyntheticCamera camera_;
  MediaFormat format_;
  WallTime wall_base_;
};

// A store in the test's own folder ("store"), with no free-space floor.
SegmentStoreConfig ScratchStore();

// A segment store and recorders over it, as the recording part opens them;
// null with `error` when the store does not open.
std::unique_ptr<Recorders> OpenRecorders(const SegmentStoreConfig& store, std::string& error,
                                         RecordersConfig recorders = {});

struct Probe {
  bool ok = false;
  std::string codec;
  int frames = 0;
  std::string error;
};
// ffprobe counting the decodable video frames of a file.
Probe FfProbe(const std::string& path);
// The file's duration in seconds as ffprobe reads it, -1 when it cannot.
double FfDuration(const std::string& path);
// The file's sound track as ffmpeg decodes it: 16-bit samples, empty
// without one.
std::vector<std::int16_t> FfSound(const std::string& path);

}  // namespace kit::gateway::recording::test
