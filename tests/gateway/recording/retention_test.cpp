/*
 * Checks which recorded segments the retention plan gives up, and in what order, for a table of
 * policies and rows. Each case runs PlanRetention against the same fixed moment, so results do not
 * depend on the real clock. The expected ids are compared as a sequence, so the order of removal
 * matters as much as the choice.
 */
#include <gtest/gtest.h>

#include "recording/retention.h"

namespace kit::gateway::recording {
namespace {

using std::chrono::hours;

constexpr std::int64_t kDay = 24 * 3600 * 1000;
constexpr std::int64_t kNow = 100 * kDay;

SegmentRow Row(std::int64_t id, const char* camera, std::int64_t age_days, std::int64_t bytes,
               int events = 0, bool open = false) {
  SegmentRow row;
  row.id = id;
  row.camera = camera;
  // A segment lasts one minute and age_days counts back from its end, so an age of 8 puts the end
  // at day 92 of kNow's 100.
  row.start_ms = kNow - age_days * kDay - 60000;
  row.end_ms = kNow - age_days * kDay;
  row.bytes = bytes;
  row.events = events;
  row.open = open;
  return row;
}

struct Case {
  const char* what;
  RetentionPolicy policy;
  std::vector<SegmentRow> rows;
  std::vector<std::int64_t> removed;
};

TEST(Retention, PlansTheOldestFirstWithinEveryLimit) {
  RetentionPolicy age;
  age.store.max_age = hours(24 * 7);
  RetentionPolicy age_events = age;
  age_events.store.event_age = hours(24 * 30);
  RetentionPolicy store_size;
  // Four segments of 100 bytes make 400: dropping one leaves 300, still over 250, and dropping a
  // second leaves 200, so exactly two go.
  store_size.store.max_bytes = 250;
  RetentionPolicy camera_size;
  camera_size.cameras["a"].max_bytes = 150;
  RetentionPolicy camera_age;
  camera_age.store.max_age = hours(24 * 30);
  camera_age.cameras["b"].max_age = hours(24 * 2);

  const std::vector<Case> cases = {
      {"past the age", age, {Row(1, "a", 8, 10), Row(2, "a", 6, 10), Row(3, "b", 10, 10)}, {3, 1}},
      {"an event keeps a segment for the event age",
       age_events,
       {Row(1, "a", 8, 10, 1), Row(2, "a", 8, 10), Row(3, "a", 31, 10, 2)},
       {3, 2}},
      {"the store's size drops exactly the oldest across cameras",
       store_size,
       {Row(4, "a", 1, 100), Row(1, "b", 4, 100), Row(2, "a", 3, 100), Row(3, "b", 2, 100)},
       {1, 2}},
      {"a camera's size leaves the other camera alone",
       camera_size,
       {Row(1, "b", 9, 100), Row(2, "a", 3, 100), Row(3, "a", 2, 100)},
       {2}},
      {"plain segments go before those with events under size pressure",
       store_size,
       {Row(1, "a", 4, 100, 1), Row(2, "a", 3, 100), Row(3, "a", 2, 100), Row(4, "a", 1, 100)},
       {2, 3}},
      {"a segment being written is never removed but counts",
       store_size,
       {Row(1, "a", 4, 200, 0, true), Row(2, "a", 3, 100), Row(3, "a", 2, 10)},
       {2}},
      {"a camera's own age",
       camera_age,
       {Row(1, "a", 3, 10), Row(2, "b", 3, 10), Row(3, "b", 1, 10)},
       {2}},
      {"no limits remove nothing", RetentionPolicy{}, {Row(1, "a", 900, 1ll << 40)}, {}},
  };
  // The case's text is printed on failure, since all cases share this line.
  for (const Case& c : cases) EXPECT_EQ(PlanRetention(c.rows, c.policy, kNow), c.removed) << c.what;
}

}  // namespace
}  // namespace kit::gateway::recording
