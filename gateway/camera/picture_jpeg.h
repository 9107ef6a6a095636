#pragma once
// A camera's pictures as JPEG, encoded once per picture, width and
// quality: every MJPEG viewer and snapshot of that width shares the bytes.
// Scalers (libswscale, planar YUV to planar YUV, one per size) and the
// compressor (libturbojpeg, from YUV planes: no RGB in between) are kept
// for the camera's life. Safe from any thread; encodes of one camera run
// one at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "camera/picture.h"

struct SwsContext;

namespace kit::gateway {

struct JpegPicture {
  std::vector<std::uint8_t> data;
  int width = 0;
  int height = 0;
  std::uint64_t picture = 0;  // the number of the picture it shows
};

using JpegRef = std::shared_ptr<const JpegPicture>;

// The JPEG quality of snapshots and live views alike, so that they share
// their encodes.
inline constexpr int kJpegQuality = 80;

// The size a picture of width x height is shown at for `out_width` (0: its
// own): the width within 16..4096, the height after the aspect ratio, even.
void ScaledSize(int width, int height, int out_width, int& w, int& h);

class PictureJpeg {
 public:
  // Encodes kept this many (width, quality) pairs; the least recently used goes.
  static constexpr std::size_t kKeep = 8;

  PictureJpeg();
  ~PictureJpeg();
  PictureJpeg(const PictureJpeg&) = delete;
  PictureJpeg& operator=(const PictureJpeg&) = delete;

  // `picture` at `out_width` (0: its own size); null with `why` on failure.
  JpegRef Encode(const PictureRef& picture, int out_width, int quality, std::string& why);

  struct Counters {
    std::uint64_t encoded = 0;  // JPEG encodes done
    std::uint64_t shared = 0;   // answers from an encode done before
  };
  Counters counters() const;

 private:
  struct Scaler;
  Scaler& ScalerFor(int src_w, int src_h, int w, int h);

  mutable std::mutex mutex_;  // everything below
  void* jpeg_ = nullptr;      // the compressor (tjhandle)
  std::map<std::tuple<int, int, int, int>, std::unique_ptr<Scaler>> scalers_;
  struct Kept {
    JpegRef jpeg;
    std::uint64_t used = 0;
  };
  std::map<std::pair<int, int>, Kept> kept_;  // by (width asked, quality)
  std::uint64_t uses_ = 0;
  Counters counters_;
};

// A small grey picture, for a view waiting for its camera's first.
JpegRef WaitingJpeg();

}  // namespace kit::gateway
