#pragma once
// A realistic stream for the benchmarks: PAL D1 MPEG-4 at about 2 Mbit/s in
// groups of 25 frames (one key frame of about 48 KB, deltas of about 8 KB),
// 1024-byte packets, and a 32 kbit/s audio payload of 512 bytes after every
// third frame.
#include <string>

namespace stravo_bench {

// Packets only (no reply header, no description), starting at a key frame.
std::string SampleStream(int groups);

}  // namespace stravo_bench
