// The one classifier of event-channel lines that the recordings, the
// console, MQTT and ONVIF share.
#include "camera/event_line.h"

#include <gtest/gtest.h>

namespace kit::gateway {
namespace {

// The kind is the line's first word in lower case, with "heartbeat" for HEART and "event" when
// there is no word. The text loses its line ending but keeps control bytes and blanks.
TEST(EventLine, KindNumberAndLevelComeFromTheLine) {
  struct Case {
    const char* line;
    const char* text;
    const char* kind;
    int number;  // -1: none
    const char* number_name;
    int level;  // -1: none, 0 off, 1 on
    bool internal;
  };
  // In "GPIO 2 ON" the 2 is the number and ON the level. A 1 after unreadable bytes counts as a
  // level instead, and a number of seven digits is dropped, though its name "region" stays.
  const Case cases[] = {
      {"MOTION 3\r\n", "MOTION 3", "motion", 3, "region", -1, false},
      {"motion 10\n", "motion 10", "motion", 10, "region", -1, false},
      {"MOTION", "MOTION", "motion", -1, "region", -1, false},
      {"GPIO 2 ON", "GPIO 2 ON", "gpio", 2, "input", 1, false},
      {"GPIO 0 low", "GPIO 0 low", "gpio", 0, "input", 0, false},
      {"\x01\x02GPIO 2 ON", "\x01\x02GPIO 2 ON", "gpio", 2, "input", 1, false},
      {"HEART\r\n", "HEART", "heartbeat", -1, "", -1, true},
      {"VLOSS 1", "VLOSS 1", "vloss", 1, "", -1, false},
      {"MOTION \xff\xfe 1", "MOTION \xff\xfe 1", "motion", -1, "region", 1, false},
      {"MOTION 1234567", "MOTION 1234567", "motion", -1, "region", -1, false},
      {"  ", "  ", "event", -1, "", -1, false},
      {"", "", "event", -1, "", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const EventLine event = ClassifyEventLine(c.line);
    EXPECT_EQ(event.text, c.text);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.number_or_none(), c.number);
    EXPECT_EQ(event.number_name, c.number_name);
    // The level is optional; -1 keeps "none" apart from off, which is 0.
    EXPECT_EQ(event.level ? int(*event.level) : -1, c.level);
    EXPECT_EQ(event.internal, c.internal);
  }
}

}  // namespace
}  // namespace kit::gateway
