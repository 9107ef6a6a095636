#include "recording/recording_config.h"

#include <cmath>

#include "core/config_reader.h"

namespace kit::gateway::recording {
namespace {

struct ModeRow {
  RecordMode mode;
  const char* name;
};
constexpr ModeRow kModes[] = {{RecordMode::Off, "off"},
                              {RecordMode::Continuous, "continuous"},
                              {RecordMode::Events, "events"}};

RecordMode ModeOf(const std::string& name) {
  for (const auto& row : kModes)
    if (name == row.name) return row.mode;
  return RecordMode::Off;
}

std::string ReadMode(const YAML::Node& node, const char* key, RecordMode fallback) {
  return ReadChoice(node, key, RecordModeName(fallback), {"off", "continuous", "events"});
}

// Gigabytes, fractions allowed, as bytes.
std::int64_t ReadGigabytes(const YAML::Node& node, const char* key, std::int64_t fallback) {
  const YAML::Node value = node[key];
  if (!value) return fallback;
  double gb = -1;
  try {
    gb = value.as<double>();
  } catch (const YAML::Exception&) {
  }
  if (!(gb >= 0 && gb <= 1e6))
    throw ConfigError(value, std::string(key) + " is a number of gigabytes within 0..1000000");
  return static_cast<std::int64_t>(std::llround(gb * 1e9));
}

std::chrono::milliseconds Days(long days) { return std::chrono::hours(24) * days; }

}  // namespace

const char* RecordModeName(RecordMode mode) {
  for (const auto& row : kModes)
    if (row.mode == mode) return row.name;
  return "off";
}

// Each key is read on its own, so that one check names every mistake.
std::optional<RecordingSettings> ReadRecordingSettings(const Config& config) {
  const YAML::Node section = config.root["recording"];
  if (!section) return std::nullopt;
  RequireMap(section, "recording");
  ConfigMistakes mistakes;
  mistakes.Try([&] {
    CheckKeys(section,
              {"path", "index", "mode", "segment_minutes", "pre_seconds", "post_seconds",
               "min_free_mb", "retention"},
              "recording");
  });
  RecordingSettings settings;
  SegmentStoreConfig& store = settings.store;
  RetentionPolicy& retention_policy = settings.recorders.retention;
  mistakes.Try([&] {
    const std::string path = ReadString(section, "path", "");
    if (path.empty())
      throw ConfigError(section, "recording needs a path: the folder of the recordings");
    store.root = path;
  });
  mistakes.Try([&] { store.index_file = ReadString(section, "index", ""); });
  mistakes.Try(
      [&] { store.min_free_bytes = ReadInteger(section, "min_free_mb", 256, 0, 1 << 20) << 20; });

  CameraRecordingConfig defaults;
  mistakes.Try([&] { defaults.mode = ModeOf(ReadMode(section, "mode", RecordMode::Off)); });
  mistakes.Try([&] {
    defaults.segment = std::chrono::minutes(ReadInteger(section, "segment_minutes", 10, 1, 60));
  });
  mistakes.Try(
      [&] { defaults.pre = std::chrono::seconds(ReadInteger(section, "pre_seconds", 5, 0, 60)); });
  mistakes.Try([&] {
    defaults.post = std::chrono::seconds(ReadInteger(section, "post_seconds", 10, 0, 3600));
  });

  const YAML::Node retention = section["retention"];
  std::int64_t camera_bytes = 0;
  mistakes.Try([&] {
    RequireMap(retention, "recording.retention");
    if (!retention) return;
    mistakes.Try([&] {
      CheckKeys(retention, {"days", "event_days", "max_gb", "camera_max_gb"},
                "recording.retention");
    });
    mistakes.Try([&] {
      retention_policy.store.max_age = Days(ReadInteger(retention, "days", 0, 0, 36500));
    });
    mistakes.Try([&] {
      retention_policy.store.event_age = Days(ReadInteger(retention, "event_days", 0, 0, 36500));
    });
    mistakes.Try([&] { retention_policy.store.max_bytes = ReadGigabytes(retention, "max_gb", 0); });
    mistakes.Try([&] { camera_bytes = ReadGigabytes(retention, "camera_max_gb", 0); });
  });

  for (const CameraConfig& camera : config.cameras) {
    CameraRecordingConfig c = defaults;
    RetentionLimits limits;
    limits.max_bytes = camera_bytes;  // zero ages: the store's
    const YAML::Node record = camera.node["record"];
    if (record && record.IsScalar()) {
      mistakes.Try([&] { c.mode = ModeOf(ReadMode(camera.node, "record", defaults.mode)); });
    } else if (record) {
      mistakes.Try([&] {
        RequireMap(record, "record");
        mistakes.Try([&] {
          CheckKeys(record,
                    {"mode", "segment_minutes", "pre_seconds", "post_seconds", "days", "event_days",
                     "max_gb"},
                    "record");
        });
        mistakes.Try([&] {
          c.mode = ModeOf(
              ReadMode(record, "mode",
                       defaults.mode == RecordMode::Off ? RecordMode::Continuous : defaults.mode));
        });
        mistakes.Try([&] {
          c.segment = std::chrono::minutes(
              ReadInteger(record, "segment_minutes", defaults.segment.count(), 1, 60));
        });
        mistakes.Try([&] {
          c.pre =
              std::chrono::seconds(ReadInteger(record, "pre_seconds", defaults.pre.count(), 0, 60));
        });
        mistakes.Try([&] {
          c.post = std::chrono::seconds(
              ReadInteger(record, "post_seconds", defaults.post.count(), 0, 3600));
        });
        mistakes.Try([&] { limits.max_age = Days(ReadInteger(record, "days", 0, 0, 36500)); });
        mistakes.Try(
            [&] { limits.event_age = Days(ReadInteger(record, "event_days", 0, 0, 36500)); });
        mistakes.Try([&] { limits.max_bytes = ReadGigabytes(record, "max_gb", camera_bytes); });
      });
    }
    settings.cameras[camera.name] = c;
    retention_policy.cameras[camera.name] = limits;
  }
  mistakes.ThrowIfAny();
  return settings;
}

}  // namespace kit::gateway::recording
