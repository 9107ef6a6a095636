#pragma once
// The picture the emulator streams: scrolling colour bars, a bouncing box,
// and a caption with the frame counter and the clock, so that a viewer can
// see frames advance and tell lost or repeated frames apart.
#include <string>

struct AVFrame;

namespace emulator {

// Draws frame number `index` into a YUV 4:2:0 picture; `clock` is the text
// of the caption's clock ("12:34:56.789").
void DrawTestPattern(AVFrame* picture, long index, const std::string& clock);

// The send-time stamp: a row of kStampBits square blocks along the bottom
// edge, white for 1 and black for 0, most significant first: the low 32
// bits of `unix_ms` (milliseconds since 1970), then their count of ones
// modulo 16 in 4 bits, so that a reader can tell a blurred stamp from a
// good one. Blocks are 16 pixels wide where 36 of them fit the width, else
// 8 or 4; the row sits one block above the bottom edge, on a black band
// three blocks high. Block edges fall on the codecs' 8 and 16 pixel grids,
// so the stamp survives MPEG-4, H.264 and JPEG.
inline constexpr int kStampBits = 36;
int StampBlockSize(int width);
void DrawSendTime(AVFrame* picture, long long unix_ms);

}  // namespace emulator
