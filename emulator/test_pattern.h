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

}  // namespace emulator
