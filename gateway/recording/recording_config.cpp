/*
 * Turns the recording section of the configuration into settings for the store, the retention and
 * each camera's recorder. A table of rows describes the section's keys with their types, defaults
 * and ranges, and a reader looks values up through it. The section is read first, because its
 * values are the defaults that a camera's own record entry then overrides key by key. Mistakes are
 * gathered on the way and thrown together at the end.
 */
#include "recording/recording_config.h"

#include <cmath>

#include "core/config_reader.h"
#include "core/setting_rows.h"

namespace kit::gateway::recording {
namespace {

struct ModeRow {
  RecordMode mode;
  const char* name;
};
// The modes' names, used in both directions. ReadMode's list and the choices text of the mode row
// repeat them, so a new mode has to be added in all three places.
constexpr ModeRow kModes[] = {{RecordMode::Off, "off"},
                              {RecordMode::Continuous, "continuous"},
                              {RecordMode::Events, "events"}};

// An unknown name gives Off instead of failing; refusing it is left to the readers that supply the
// name.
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
  // Stays -1 when the value is not a number, so the range check below reports that case too.
  double gb = -1;
  try {
    gb = value.as<double>();
  } catch (const YAML::Exception&) {
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. The
  // bound keeps the product within 1e15, which fits 64 bits; 0.5 gives 500000000 bytes.
  if (!(gb >= 0 && gb <= 1e6))
    throw ConfigError(value, std::string(key) + " is a number of gigabytes within 0..1000000");
  return static_cast<std::int64_t>(std::llround(gb * 1e9));
}

std::chrono::milliseconds Days(long days) { return std::chrono::hours(24) * days; }

using enum SettingType;
constexpr SettingRow kRecordingRows[] = {
    {.key = "path", .help = "the folder of the recordings (required)"},
    {.key = "index", .help = "the SQLite index; default: PATH.sqlite3 beside the folder"},
    {.key = "mode",
     .type = Choice,
     .fallback = "off",
     .choices = "off|continuous|events",
     .help = "the cameras' default; events: pre_seconds before, post_seconds after"},
    {.key = "segment_minutes", .type = Integer, .fallback = "10", .lo = 1, .hi = 60},
    {.key = "pre_seconds",
     .type = Integer,
     .fallback = "5",
     .lo = 0,
     .hi = 60,
     .help = "events mode: kept from before an event"},
    {.key = "post_seconds",
     .type = Integer,
     .fallback = "10",
     .lo = 0,
     .hi = 3600,
     .help = "events mode: written after the last one"},
    {.key = "min_free_mb",
     .type = Integer,
     .fallback = "256",
     .lo = 0,
     .hi = 1 << 20,
     .help = "below this recording stops with \"disk full\""},
    {.key = "retention", .type = Map, .help = "what the store keeps"},
    {.key = "retention.days",
     .type = Integer,
     .fallback = "0",
     .lo = 0,
     .hi = 36500,
     .help = "segments older than this go (0: no limit)"},
    {.key = "retention.event_days",
     .type = Integer,
     .fallback = "0",
     .lo = 0,
     .hi = 36500,
     .help = "a segment holding an event is kept this long"},
    {.key = "retention.max_gb",
     .type = Value,
     .fallback = "0",
     .help = "gigabytes (fractions too) of the whole store; the oldest go first (0: no limit)"},
    {.key = "retention.camera_max_gb",
     .type = Value,
     .fallback = "0",
     .help = "the same for each camera"},
};

}  // namespace

const SettingSection kRecordingSection{"recording", kRecordingRows};

// ReadMode passes its fallback through here, so the names returned must be ones it accepts.
const char* RecordModeName(RecordMode mode) {
  for (const auto& row : kModes)
    if (row.mode == mode) return row.name;
  return "off";
}

// Each key is read on its own, so that one check names every mistake.
std::optional<RecordingSettings> ReadRecordingSettings(const Config& config) {
  const YAML::Node section = config.root["recording"];
  // No section means no settings at all, which is different from a section whose mode is off.
  if (!section) return std::nullopt;
  RequireMap(section, "recording");
  ConfigMistakes mistakes;
  SectionReader r(section, kRecordingSection, mistakes, "recording");
  RecordingSettings settings;
  SegmentStoreConfig& store = settings.store;
  RetentionPolicy& retention_policy = settings.recorders.retention;
  const std::string path = r.Text("path");
  // Checked inside Try, so a missing path is noted and the keys after it are still read.
  r.Try([&] {
    if (path.empty())
      throw ConfigError(section, "recording needs a path: the folder of the recordings");
    store.root = path;
  });
  store.index_file = r.Text("index");
  // Megabytes of 2^20 bytes here: 256 becomes 268435456. The gigabyte limits below count 10^9
  // bytes instead.
  store.min_free_bytes = r.Integer("min_free_mb") << 20;

  CameraRecordingConfig defaults;
  defaults.mode = ModeOf(r.Choice("mode"));
  defaults.segment = std::chrono::minutes(r.Integer("segment_minutes"));
  defaults.pre = std::chrono::seconds(r.Integer("pre_seconds"));
  defaults.post = std::chrono::seconds(r.Integer("post_seconds"));

  // Stays 0 without a retention map. Each camera's size limit starts from this value.
  std::int64_t camera_bytes = 0;
  if (r.Has("retention")) {
    const YAML::Node retention = r.Node("retention");
    retention_policy.store.max_age = Days(r.Integer("retention.days"));
    retention_policy.store.event_age = Days(r.Integer("retention.event_days"));
    // Sizes may have fractions, so they are read from the map itself under their short names, not
    // as integers through the rows.
    r.Try([&] { retention_policy.store.max_bytes = ReadGigabytes(retention, "max_gb", 0); });
    r.Try([&] { camera_bytes = ReadGigabytes(retention, "camera_max_gb", 0); });
  }

  for (const CameraConfig& camera : config.cameras) {
    CameraRecordingConfig c = defaults;
    RetentionLimits limits;
    limits.max_bytes = camera_bytes;  // zero ages: the store's
    const YAML::Node record = camera.node["record"];
    // A plain value is the short form, as in "record: events". It sets the mode alone, and the
    // rest stays at the section's defaults.
    if (record && record.IsScalar()) {
      mistakes.Try([&] { c.mode = ModeOf(ReadMode(camera.node, "record", defaults.mode)); });
    } else if (record) {
      // The outer Try covers the map check, whose failure skips the single keys; the inner ones
      // keep one bad key from hiding the next.
      mistakes.Try([&] {
        RequireMap(record, "record");
        mistakes.Try([&] {
          // This list has to match the keys read below.
          CheckKeys(record,
                    {"mode", "segment_minutes", "pre_seconds", "post_seconds", "days", "event_days",
                     "max_gb"},
                    "record");
        });
        mistakes.Try([&] {
          // A record map without a mode turns a default of off into continuous, so a camera that
          // only sets its limits is recorded. A default of events stays events.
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
        // Left out, the section's camera_max_gb stays in force; given, it replaces that, zero
        // included. With 50 there and 5.5 here the limit is 5500000000 bytes.
        mistakes.Try([&] { limits.max_bytes = ReadGigabytes(record, "max_gb", camera_bytes); });
      });
    }
    // Cameras that are off get entries too. Both maps go by name, so a repeated name keeps the
    // last camera's values.
    settings.cameras[camera.name] = c;
    retention_policy.cameras[camera.name] = limits;
  }
  mistakes.ThrowIfAny();
  return settings;
}

}  // namespace kit::gateway::recording
