#pragma once
// The viewer's one-line status: frames per second, kbit/s, audio blocks,
// recording time, and drops and decode errors when there are any.
#include <chrono>
#include <string>

#include "host/stream_session.h"  // StreamCounts

namespace kit::tools::vsview {

class StatusLine {
 public:
  // The text for the counts now, rates over the time since the last call;
  // empty on the first call, which only takes the first sample.
  std::string Update(const host::StreamCounts& counts, std::chrono::steady_clock::time_point now,
                     bool recording, std::chrono::steady_clock::duration recorded);

 private:
  bool started_ = false;
  host::StreamCounts last_;
  std::chrono::steady_clock::time_point last_time_;
};

}  // namespace kit::tools::vsview
