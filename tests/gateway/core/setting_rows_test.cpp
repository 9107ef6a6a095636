// SectionReader: values, defaults and ranges from the rows; every mistake
// noted with its line.
#include "core/setting_rows.h"

#include <gtest/gtest.h>

namespace kit::gateway {
namespace {

using enum SettingType;
// The keys the tests below read. A row without .type is read through Text, and a dotted key such
// as tls.ca_file names a key inside the map declared by the row tls. The last row has no fallback,
// so it reads as an empty string.
constexpr SettingRow kRows[] = {
    {.key = "name", .fallback = "door"},
    {.key = "port", .type = Integer, .fallback = "1883", .lo = 1, .hi = 65535},
    {.key = "on", .type = Boolean, .fallback = "true"},
    {.key = "mode", .type = Choice, .fallback = "auto", .choices = "auto|fast|slow"},
    {.key = "tls", .type = Map},
    {.key = "tls.ca_file"},
};
constexpr SettingSection kSection{"test", kRows};

TEST(SettingRows, AnAbsentSectionGivesTheRowsDefaults) {
  ConfigMistakes mistakes;
  // A default-constructed YAML::Node is null, which stands for a section left out of the file.
  SectionReader r(YAML::Node(), kSection, mistakes);
  EXPECT_FALSE(r.present());
  EXPECT_EQ(r.Text("name"), "door");
  EXPECT_EQ(r.Integer("port"), 1883);
  // With the key absent, a default handed over in the call wins over the row's: 8883 here, 1883 in
  // the line before.
  EXPECT_EQ(r.Integer("port", 8883), 8883);
  EXPECT_TRUE(r.Boolean("on"));
  EXPECT_EQ(r.Choice("mode"), "auto");
  EXPECT_EQ(r.Text("tls.ca_file"), "");
  EXPECT_TRUE(mistakes.empty());
  EXPECT_THROW(r.Text("nothing"), std::logic_error);  // a key the rows do not declare
  EXPECT_THROW(r.Integer("name"), std::logic_error);  // read as another type than its row's
}

TEST(SettingRows, ValuesAreReadAndEveryMistakeIsNotedAtItsLine) {
  ConfigMistakes mistakes;
  const YAML::Node node =
      YAML::Load("name: yard\nport: 99999\non: perhaps\nmode: quick\ntls: {ca_flie: x}\nprot: 1\n");
  SectionReader r(node, kSection, mistakes);
  EXPECT_EQ(r.Text("name"), "yard");
  EXPECT_EQ(r.Integer("port"), 1883);  // the default where the value is refused
  EXPECT_TRUE(r.Boolean("on"));
  EXPECT_EQ(r.Choice("mode"), "auto");
  try {
    // The reads above gave defaults instead of throwing; the mistakes gathered on the way come out
    // together here.
    mistakes.ThrowIfAny();
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    const std::string all = e.Describe("t.yaml");
    for (const char* says :
         {"t.yaml:2:7: \"port\" must lie within 1..65535",
          "t.yaml:3:5: \"on\" must be true or false",
          "t.yaml:4:7: \"mode\" must be one of auto, fast, slow",
          "t.yaml:5:7: unknown key \"ca_flie\" in \"tls\" (did you mean \"ca_file\"?)",
          "t.yaml:6:1: unknown key \"prot\" in \"test\" (did you mean \"port\"?)"})
      EXPECT_NE(all.find(says), std::string::npos) << says << " in\n" << all;
    // Exactly five, so the good name adds nothing and no mistake is noted twice.
    EXPECT_EQ(e.mistakes().size(), 5u) << all;
  }
}

TEST(SettingRows, KeysOfOthersPassWhenTheEntryIsShared) {
  ConfigMistakes mistakes;
  const YAML::Node node = YAML::Load("name: yard\naddress: 10.0.0.1\n");
  // The final true marks the entry as shared: address has no row in kSection, yet it must not be
  // noted.
  SectionReader r(node, kSection, mistakes, "a camera", true);
  EXPECT_EQ(r.Text("name"), "yard");
  EXPECT_TRUE(r.Has("name"));
  EXPECT_FALSE(r.Has("port"));
  EXPECT_TRUE(mistakes.empty());
  // Reading leaves the tree as it was.
  EXPECT_EQ(node["address"].as<std::string>(), "10.0.0.1");
  // Asking for the absent port must not have added it: name and address are still the two entries.
  EXPECT_EQ(node.size(), 2u);
}

TEST(SettingRows, TheTablesShowTypeDefaultRangeAndReload) {
  const std::string text = SettingsMarkdown({&kSection});
  EXPECT_NE(text.find("`test:`\n"), std::string::npos) << text;
  EXPECT_NE(text.find("| `port` | integer | `1883` | 1..65535 | yes |  |\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("| `mode` | choice | `auto` | `auto`, `fast`, `slow` | yes |  |\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kit::gateway
