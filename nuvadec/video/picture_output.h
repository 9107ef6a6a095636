// Writes decoded pictures into the caller's buffer in one of two layouts:
// - the 24-bit device-independent bitmap: rows bottom-up, blue-green-red,
//   rows padded to 4 bytes;
// - planar 4:2:0 (I420): the luma plane, then the two chroma planes at half
//   width and height (rounded up), each row exactly its width, rows
//   top-down; the decoder's own planes, for a caller that converts them
//   once into a window's format.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace nuvadec::video {

std::size_t dib_bytes(int width, int height);
std::size_t i420_bytes(int width, int height);

class PictureOutput {
 public:
  PictureOutput() = default;
  PictureOutput(const PictureOutput&) = delete;
  PictureOutput& operator=(const PictureOutput&) = delete;
  ~PictureOutput();

  // The output size; frames of another size are scaled to it.
  void set_size(int width, int height);
  void release();

  // Write `frame` into `out` (dib_bytes or i420_bytes of the size); false
  // if the converter could not be set up for the frame's format.
  bool write_dib24(const AVFrame& frame, std::uint8_t* out);
  bool write_i420(const AVFrame& frame, std::uint8_t* out);

 private:
  int width_ = 0;
  int height_ = 0;
  // Kept for as long as the frames keep their size and format; the planar
  // one only for frames that are not already 4:2:0 at the size.
  SwsContext* dib_scaler_ = nullptr;
  SwsContext* planar_scaler_ = nullptr;
};

}  // namespace nuvadec::video
