#pragma once
// Which segments the retention removes: those past their age, then the
// oldest ones until every camera and the whole store are within their size.
// A segment that holds an event lives for the (longer) event age instead,
// and under size pressure goes only after the camera's plain segments. A
// segment still being written is never removed, but counts towards sizes.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recording/recording_index.h"

namespace kit::gateway::recording {

struct RetentionLimits {
  std::chrono::milliseconds max_age{0};    // 0: no limit
  std::chrono::milliseconds event_age{0};  // 0: events change nothing
  std::int64_t max_bytes = 0;              // 0: no limit
};

struct RetentionPolicy {
  RetentionLimits store;                           // whole store: max_bytes; the default ages
  std::map<std::string, RetentionLimits> cameras;  // a camera's own; zero fields take the store's
};

// The ids to remove, oldest first.
std::vector<std::int64_t> PlanRetention(std::vector<SegmentRow> segments,
                                        const RetentionPolicy& policy, std::int64_t now_ms);

}  // namespace kit::gateway::recording
