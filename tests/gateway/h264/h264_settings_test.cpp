// The h264: section and the cameras' own bit rates.
#include <gtest/gtest.h>

#include "core/config.h"
#include "h264/h264_settings.h"

namespace kit::gateway::h264 {
namespace {

Config Parse(const std::string& extra, const std::string& camera_extra = {}) {
  return ParseConfig(
      extra + "cameras:\n  - name: door\n    address: 10.0.0.1\n    password: x\n" + camera_extra,
      {{"h264"}, {"h264_kbit"}});
}

TEST(H264Settings, DefaultsAndChoicesAreRead) {
  const H264Settings plain = ReadH264Settings(Parse(""));
  EXPECT_EQ(plain.defaults.preset, "ultrafast");
  EXPECT_EQ(plain.defaults.profile, "baseline");
  EXPECT_EQ(plain.defaults.hardware, H264Hardware::Auto);
  EXPECT_EQ(plain.linger, std::chrono::seconds(5));
  EXPECT_EQ(plain.For("door").kbit, 0);

  const H264Settings set = ReadH264Settings(
      Parse("h264:\n  preset: veryfast\n  profile: main\n  kbit: 900\n  hardware: software\n"
            "  linger_seconds: 1\n",
            "    h264_kbit: 1500\n"));
  EXPECT_EQ(set.defaults.preset, "veryfast");
  EXPECT_EQ(set.defaults.profile, "main");
  EXPECT_EQ(set.defaults.hardware, H264Hardware::Software);
  EXPECT_EQ(set.linger, std::chrono::seconds(1));
  EXPECT_EQ(set.For("door").kbit, 1500);
  EXPECT_EQ(set.For("other").kbit, 900);
}

TEST(H264Settings, MistakesNameTheirLine) {
  struct Case {
    std::string section, camera;
    int line;
    std::string words;
  } cases[] = {
      {"h264:\n  preset: placebo\n", "", 2, "preset"},
      {"h264:\n  profile: high\n", "", 2, "profile"},
      {"h264:\n  kbit: -5\n", "", 2, "kbit"},
      {"h264:\n  hardware: cuda\n", "", 2, "hardware"},
      {"h264:\n  bitrate: 5\n", "", 2, "bitrate"},
      {"", "    h264_kbit: 10\n", 5, "h264_kbit"},
  };
  for (const Case& c : cases) {
    try {
      ReadH264Settings(Parse(c.section, c.camera));
      ADD_FAILURE() << c.section << c.camera << ": accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

TEST(H264Settings, DefaultBitRateFollowsThePictureSize) {
  EXPECT_NEAR(KbitForSize(704, 576), 2000, 50);
  EXPECT_NEAR(KbitForSize(352, 288), 500, 20);
  EXPECT_EQ(KbitForSize(176, 144), 128);
}

}  // namespace
}  // namespace kit::gateway::h264
