#pragma once
// One segment on disk: an AVI file of MPEG-4 video (and PCM sound, as the
// control's own recorder writes it) through the kit's
// AVI writer, which keeps the file playable up to its last second if the
// process dies. Frames sit on the writer's 30-per-second grid measured from
// the segment's first frame, never two on one position (as the control's own
// recorder places them), so a player keeps the camera's timing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "recording/media_frame.h"

namespace kit::platform {
class AviWriter;
}

namespace kit::gateway::recording {

class SegmentFile {
 public:
  static constexpr int kGridRate = 30;

  SegmentFile();
  ~SegmentFile();  // finishes the file
  SegmentFile(const SegmentFile&) = delete;
  SegmentFile& operator=(const SegmentFile&) = delete;

  // Creates the file (and its folders). False with `error` when it cannot.
  bool Open(const std::string& path, const MediaFormat& format, std::string& error);
  // Writes one frame; the first must be a key frame. A key frame that does
  // not carry the stream's headers gets them in front. A block of sound goes
  // on the sound track (dropped without one, or before the first frame).
  bool Write(const MediaFrame& frame, std::string& error);
  // Writes the index and the final headers. False when the disk refused.
  bool Close(std::string& error);

  bool is_open() const { return writer_ != nullptr; }
  std::int64_t frames() const { return frames_; }
  // Time from the first frame to the end of the last one on the grid.
  std::chrono::milliseconds duration() const;
  std::int64_t first_receive_us() const { return first_us_; }

 private:
  std::unique_ptr<kit::platform::AviWriter> writer_;
  std::string path_;
  int stream_ = 0;
  int audio_stream_ = -1;  // none
  std::int64_t audio_samples_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t first_us_ = 0;
  std::int32_t position_ = -1;  // grid position of the last frame written
};

// What a segment's headers say about it, read back from the file (after a
// crash, or when the index is rebuilt): the length on the grid and the size.
struct SegmentFacts {
  std::chrono::milliseconds duration{0};
  std::int64_t bytes = 0;
};
bool ReadSegmentFacts(const std::string& path, SegmentFacts& facts);

}  // namespace kit::gateway::recording
