#pragma once
// Pictures to PNG files through libavcodec's PNG encoder.
#include <cstdint>
#include <string>

namespace kit::tools {

// `dib` is a 24-bit device-independent bitmap as the decoder gives it: rows
// bottom-up, pixels blue-green-red, each row padded to 4 bytes. False with
// `why` set when the file cannot be written.
bool WritePngFromDib24(const std::string& path, const std::uint8_t* dib, int width, int height,
                       std::string& why);

}  // namespace kit::tools
