/*
 * Checks how the recording settings are read from YAML, with no store or files opened. Each test
 * sends its text through Parse and hands the result to ReadRecordingSettings, then looks either at
 * the merged store and camera settings or at the ConfigError thrown. Mistakes are checked by line
 * number, so the line breaks inside the strings are part of what is tested.
 */
#include <gtest/gtest.h>

#include "core/config_reader.h"
#include "recording/recording_config.h"

namespace kit::gateway::recording {
namespace {

Config Parse(const std::string& text) {
  // Names the section and the per-camera key that ParseConfig is to leave to
  // ReadRecordingSettings.
  return ParseConfig(text, ForeignKeys{{"recording"}, {"record"}});
}

// Starts at column zero, so text put before it must end with a line break. Door has its own record
// block and yard has none, which gives one camera with overrides and one without.
constexpr const char* kCameras =
    "cameras:\n"
    "  - name: door\n"
    "    address: 192.0.2.10\n"
    "    password: x\n"
    "    record: {mode: events, pre_seconds: 3, max_gb: 1.5, days: 2}\n"
    "  - name: yard\n"
    "    address: 192.0.2.11\n"
    "    password: x\n";

TEST(RecordingConfig, StoreDefaultsAndEachCamerasOwnKeys) {
  // Door's record block alone does not turn recording on: without a recording section there are no
  // settings.
  EXPECT_FALSE(ReadRecordingSettings(Parse(kCameras)));
  const auto settings = ReadRecordingSettings(
      Parse(std::string("recording:\n  path: /srv/rec\n  mode: continuous\n  segment_minutes: 5\n"
                        "  retention: {days: 7, event_days: 30, max_gb: 100}\n") +
            kCameras));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->store.root, "/srv/rec");
  // Gigabytes are decimal: 100 becomes 100 * 10^9 bytes, not 100 * 2^30.
  EXPECT_EQ(settings->recorders.retention.store.max_bytes, 100'000'000'000);
  EXPECT_EQ(settings->recorders.retention.store.max_age, std::chrono::hours(24 * 7));
  const auto& door = settings->cameras.at("door");
  EXPECT_EQ(door.mode, RecordMode::Events);
  EXPECT_EQ(door.pre, std::chrono::seconds(3));
  // Door's block sets no segment length, so the section's 5 minutes apply.
  EXPECT_EQ(door.segment, std::chrono::minutes(5));
  EXPECT_EQ(settings->recorders.retention.cameras.at("door").max_bytes, 1'500'000'000);
  EXPECT_EQ(settings->recorders.retention.cameras.at("door").max_age, std::chrono::hours(48));
  EXPECT_EQ(settings->cameras.at("yard").mode, RecordMode::Continuous);
}

TEST(RecordingConfig, MistakesNameTheirLine) {
  struct Case {
    const char* yaml;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"recording:\n  mode: continuous\n", 2, "path"},
      {"recording:\n  path: /r\n  mode: always\n", 3, "mode"},
      {"recording:\n  path: /r\n  segment_minutes: 0\n", 3, "segment_minutes"},
      {"recording:\n  path: /r\n  retention:\n    weeks: 2\n", 4, "weeks"},
      {"recording:\n  path: /r\n  retention:\n    max_gb: lots\n", 4, "max_gb"},
      {"recording:\n  path: /r\ncameras:\n  - name: door\n    address: 192.0.2.1\n    password: x\n"
       "    record: {mode: events, post: 3}\n",
       7, "post"},
  };
  for (const Case& c : cases) {
    try {
      ReadRecordingSettings(Parse(c.yaml));
      // Does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << c.yaml << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(RecordingConfig, EveryMistakeOfTheSectionIsNamedAtOnce) {
  try {
    ReadRecordingSettings(
        Parse("recording:\n  path: /r\n  mode: always\n  segment_minutes: 0\n  retention:\n"
              "    weeks: 2\ncameras:\n  - name: door\n    address: 192.0.2.1\n    password: x\n"
              "    record: {mode: events, post: 3}\n"));
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    std::vector<int> lines;
    for (const auto& m : e.mistakes()) lines.push_back(m.line);
    // Compares order as well as content: mode on 3, segment_minutes on 4, weeks on 6 and the
    // camera's post on 11, so one bad key must not stop the reading of later ones.
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 6, 11})) << e.Describe("gate.yaml");
    EXPECT_NE(e.Describe("gate.yaml").find("\"weeks\""), std::string::npos);
  }
}

}  // namespace
}  // namespace kit::gateway::recording
