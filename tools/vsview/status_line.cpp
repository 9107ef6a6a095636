#include "vsview/status_line.h"

#include <cstdio>

namespace kit::tools::vsview {

std::string StatusLine::Update(const StreamCounts& counts, std::chrono::steady_clock::time_point now, bool recording,
                               std::chrono::steady_clock::duration recorded) {
  // Rates need a first sample to count from.
  const bool first = !started_;
  double fps = 0, kbits = 0;
  const double seconds = std::chrono::duration<double>(now - last_time_).count();
  if (!first && seconds > 0) {
    fps = static_cast<double>(counts.video_frames - last_.video_frames) / seconds;
    kbits = static_cast<double>(counts.bytes - last_.bytes) * 8 / 1000 / seconds;
  }
  started_ = true;
  last_ = counts;
  last_time_ = now;
  if (first) return {};
  const long secs = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(recorded).count());
  char rec[32];
  if (recording) std::snprintf(rec, sizeof rec, "rec %02ld:%02ld", secs / 60, secs % 60);
  else std::snprintf(rec, sizeof rec, "rec off");
  char line[160];
  std::snprintf(line, sizeof line, "%5.1f fps | %6.0f kbit/s | audio %llu | queue %d | %s%s", fps, kbits,
                static_cast<unsigned long long>(counts.audio_blocks), counts.queue_depth, rec,
                counts.connected ? "" : " | disconnected");
  return line;
}

}  // namespace kit::tools::vsview
