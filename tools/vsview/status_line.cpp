/*
 * Formats running stream counters as one line of text. Each call measures the counters against the
 * sample stored by the call before and then stores its own, so the rates cover just the time
 * between two calls. Audio blocks, drops and decode errors appear as running totals.
 */
#include "vsview/status_line.h"

#include <cstdio>

namespace kit::tools::vsview {

using namespace kit::host;

std::string StatusLine::Update(const StreamCounts& counts,
                               std::chrono::steady_clock::time_point now, bool recording,
                               std::chrono::steady_clock::duration recorded) {
  // Rates need a first sample to count from; counts that went back belong
  // to a new connection.
  const bool first =
      !started_ || counts.video_frames < last_.video_frames || counts.bytes < last_.bytes;
  double fps = 0, kbits = 0;
  const double seconds = std::chrono::duration<double>(now - last_time_).count();
  if (!first && seconds > 0) {
    fps = static_cast<double>(counts.video_frames - last_.video_frames) / seconds;
    // For example, 250000 more bytes over 2 s give 250000 * 8 / 1000 / 2 = 1000 kbit/s.
    kbits = static_cast<double>(counts.bytes - last_.bytes) * 8 / 1000 / seconds;
  }
  started_ = true;
  last_ = counts;
  last_time_ = now;
  if (first) return {};
  const long secs =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(recorded).count());
  char rec[32];
  // Minutes do not roll over into hours: 3725 s reads "rec 62:05".
  if (recording)
    std::snprintf(rec, sizeof rec, "rec %02ld:%02ld", secs / 60, secs % 60);
  else
    std::snprintf(rec, sizeof rec, "rec off");
  char line[160];
  std::snprintf(line, sizeof line, "%5.1f fps | %6.0f kbit/s | audio %llu | %s", fps, kbits,
                static_cast<unsigned long long>(counts.audio_blocks), rec);
  std::string text = line;
  // What went wrong shows only when something did.
  if (counts.dropped > 0) text += " | dropped " + std::to_string(counts.dropped);
  if (counts.decode_errors > 0) text += " | decode errors " + std::to_string(counts.decode_errors);
  if (!counts.connected) text += " | disconnected";
  return text;
}

}  // namespace kit::tools::vsview
