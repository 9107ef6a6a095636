#pragma once
// The `recording:` section and each camera's `record:` key.
//
//   recording:
//     path: /var/lib/vsgate/recordings   # the store (required)
//     index: /var/lib/vsgate/recordings.sqlite3   # default: beside the store
//     mode: off                # default for cameras: continuous, events or off
//     segment_minutes: 10      # 1..60
//     pre_seconds: 5           # event mode: kept before an event, 0..60
//     post_seconds: 10         # and written after the last one, 0..3600
//     min_free_mb: 256         # below this recording stops with "disk full"
//     retention:
//       days: 7                # segments older than this go (0: no limit)
//       event_days: 30         # a segment holding an event stays this long
//       max_gb: 100            # the whole store (0: no limit)
//       camera_max_gb: 0       # each camera (0: no limit)
//   cameras:
//     - name: door
//       record: continuous     # or a map: {mode, pre_seconds, post_seconds,
//                              #   segment_minutes, days, event_days, max_gb}
#include <map>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/setting_rows.h"
#include "recording/camera_recorder.h"
#include "recording/recorders.h"
#include "recording/segment_store.h"

namespace kit::gateway::recording {

struct RecordingSettings {
  SegmentStoreConfig store;
  RecordersConfig recorders;
  std::map<std::string, CameraRecordingConfig> cameras;  // every configured camera, Off included
};

// nullopt when the file has no `recording:` section; one ConfigError with
// every mistake (each with its line).
std::optional<RecordingSettings> ReadRecordingSettings(const Config& config);

const char* RecordModeName(RecordMode mode);

// The section's keys.
extern const SettingSection kRecordingSection;

}  // namespace kit::gateway::recording
