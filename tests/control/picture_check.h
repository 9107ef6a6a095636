#pragma once
// What the test pattern looks like from far away: colour bars. A picture
// shows it when most of the eight bar colours appear in it.
#include <cstdint>
#include <functional>
#include <set>

namespace vistrel::test {

// The bar colour class of an 0x00RRGGBB pixel: one bit per channel that is
// clearly lit, or -1 for a pixel between classes.
inline int BarClass(uint32_t rgb) {
  const int channel[3] = {static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                          static_cast<int>(rgb & 0xff)};
  int bits = 0;
  for (int c = 0; c < 3; ++c) {
    if (channel[c] > 130)
      bits |= 1 << c;
    else if (channel[c] > 70)
      return -1;
  }
  return bits;
}

// Distinct bar colours among pixels sampled on a grid.
inline int BarColoursSeen(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::set<int> seen;
  for (int y = 4; y < height; y += 8)
    for (int x = 2; x < width; x += 3)
      if (const int c = BarClass(pixel(x, y)); c >= 0) seen.insert(c);
  return static_cast<int>(seen.size());
}

inline bool IsBlack(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < width; x += 3)
      if (pixel(x, y) != 0) return false;
  return true;
}

}  // namespace vistrel::test
