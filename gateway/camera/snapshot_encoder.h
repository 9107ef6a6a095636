#pragma once
// A key frame to a JPEG picture: decoded by Nuvadec (as the control decodes
// it), scaled by libswscale when a width is asked for, compressed by
// libturbojpeg.
#include <cstdint>
#include <string>
#include <vector>

namespace kit::gateway {

struct JpegPicture {
  std::vector<std::uint8_t> data;
  int width = 0;
  int height = 0;
};

// `key_frame` starts with the stream's configuration headers. `out_width` 0
// keeps the stream's size; otherwise the height follows the aspect ratio.
// False with `why` when the frame does not decode.
bool EncodeKeyFrame(const std::vector<std::uint8_t>& key_frame, int width, int height,
                    int out_width, int quality, JpegPicture& out, std::string& why);

// A 24-bit bottom-up blue-green-red picture (as the control's decoded
// pictures come) to JPEG, scaled as above.
bool EncodePicture(const std::uint8_t* bgr_bottom_up, int width, int height, int stride,
                   int out_width, int quality, JpegPicture& out, std::string& why);

}  // namespace kit::gateway
