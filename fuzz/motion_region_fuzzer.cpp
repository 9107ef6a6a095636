// The motion-region reply: one line of four numbers from the server, in
// any shape.
#include <string>

#include "channels/motion_link.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const vistrel::channels::MotionRegion region = vistrel::channels::ParseMotionRegion(line);
  // A reply of four small numbers reads back as those numbers.
  const std::string again = std::to_string(region.lx) + " " + std::to_string(region.ly) + " " +
                            std::to_string(region.rx) + " " + std::to_string(region.ry) + "\r\n";
  const vistrel::channels::MotionRegion reread = vistrel::channels::ParseMotionRegion(again);
  if (reread.lx != region.lx || reread.ly != region.ly || reread.rx != region.rx ||
      reread.ry != region.ry)
    __builtin_trap();
  return 0;
}
