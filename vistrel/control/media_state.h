#pragma once
// What the media extension shares between the host (IZelVSMediaTap) and
// the stream's worker threads: the host's sinks, the counters, the latest
// picture and the two switches.
#include <atomic>

#include "control/latest_picture.h"
#include "control/media_sinks.h"
#include "control/stream_counters.h"

namespace vistrel {

struct MediaState {
  MediaSinks sinks;
  StreamCounters counters;
  LatestPicture latest;
  // Off: no sound device is opened.
  std::atomic<bool> sound_output{true};
  // On: pictures are decoded and handed out even without a window.
  std::atomic<bool> picture_consumer{false};
  // The fetch thread's pacing (ZelVSPacing).
  std::atomic<bool> arrival_pacing{false};
};

}  // namespace vistrel
