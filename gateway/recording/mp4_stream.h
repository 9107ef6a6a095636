#pragma once
// A recorded segment as browsers play it: fragmented MP4 with H.264 video,
// transcoded while it streams (the AVI on disk stays as it is), and the
// sound as AAC (libavcodec's own encoder), from a given second on. The
// first bytes come after the first group of pictures is encoded, so a
// player starts within moments whatever the segment's length.
#include <cstdint>
#include <memory>
#include <string>

#include "camera/h264_encoder.h"

namespace kit::gateway::recording {

class Mp4Stream {
 public:
  // Opens `avi` and finds the key frame at or before `start_seconds`;
  // nullptr with `error`.
  static std::unique_ptr<Mp4Stream> Open(const std::string& avi, double start_seconds,
                                         const H264EncoderSettings& encoder, std::string& error);
  ~Mp4Stream();
  Mp4Stream(const Mp4Stream&) = delete;
  Mp4Stream& operator=(const Mp4Stream&) = delete;

  // The next bytes of the MP4 into `out` (the header and the fragments
  // ready so far; empty once the end was given). False on a failure, with
  // `error`.
  bool Next(std::string& out, std::string& error);
  bool done() const;

  struct State;

 private:
  explicit Mp4Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kit::gateway::recording
