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
class SegmentStore;
}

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

struct RetentionSweep {
  std::vector<std::int64_t> removed;  // ids, oldest first
  std::int64_t bytes = 0;
  std::map<std::string, int> per_camera;  // segments removed
};

// The plan carried out on the store: the segments removed (until the store
// refuses one), then the events older than every segment left and than the
// longest age.
RetentionSweep ApplyRetention(SegmentStore& store, const RetentionPolicy& policy,
                              std::int64_t now_ms);
// "retention removed 2 segments (1.5 MiB; door 1, yard 1)"
std::string DescribeSweep(const RetentionSweep& sweep);

}  // namespace kit::gateway::recording
