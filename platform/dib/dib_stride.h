#pragma once
// The row layout of a 24-bit device-independent bitmap: three bytes per
// pixel, each row padded to a multiple of four bytes.
#include <concepts>

namespace kit::platform {

// Bytes per row of a 24-bit picture `width` pixels wide, in the caller's
// integer type (a wider one for a width whose product could overflow).
template <std::integral Int>
constexpr Int DibStride(Int width) {
  return static_cast<Int>((width * 3 + 3) & ~Int{3});
}

}  // namespace kit::platform
