// Converts decoded pictures into the caller's 24-bit device-independent
// bitmap: rows bottom-up, blue-green-red, rows padded to 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace nuvadec::video {

std::size_t dib_bytes(int width, int height);

class DibPicture {
 public:
  DibPicture() = default;
  DibPicture(const DibPicture&) = delete;
  DibPicture& operator=(const DibPicture&) = delete;
  ~DibPicture();

  // The output size; frames of another size are scaled to it.
  void set_size(int width, int height);
  void release();

  // Writes `frame` into `out` (dib_bytes(width, height) bytes); false if
  // the converter could not be set up for the frame's format.
  bool write(const AVFrame& frame, std::uint8_t* out);

 private:
  int width_ = 0;
  int height_ = 0;
  SwsContext* scaler_ = nullptr;  // kept for as long as the frames keep their size
};

}  // namespace nuvadec::video
