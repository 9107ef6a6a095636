/*
 * Each group appends 25 video frames, the first a key frame, and 8 audio packets, after frames 2,
 * 5 and so on to 23.
 */
#include "stream_sample.h"

#include "stream_builder.h"

namespace stravo_bench {

std::string SampleStream(int groups) {
  using namespace stravo_test;
  std::string bytes;
  for (int group = 0; group < groups; ++group) {
    for (int frame = 0; frame < 25; ++frame) {
      const bool key = frame == 0;
      bytes += VideoFrame(key, Pattern(key ? 48000 : 7000 + 211 * frame, frame));
      if (frame % 3 == 2) bytes += AudioPacket(Pattern(512, group));
    }
  }
  return bytes;
}

}  // namespace stravo_bench
