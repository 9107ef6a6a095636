// The keys of the configuration as rows (core/setting_rows.h): what
// --check-config says of bad values, and the README's key tables and the
// example configuration held to the rows that `vsgate --config-keys` prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "command_output.h"
#include "gateway_fixture.h"

namespace kit::gateway::test {
namespace {

const std::filesystem::path kGateway =
    std::filesystem::path(__FILE__).parent_path() / "../../../gateway";

kit::test::CommandOutput Vsgate(const std::string& args) {
  return kit::test::RunCommand(std::string(VSGATE_PATH) + " " + args + " 2>&1");
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Section name -> its keys, from --config-keys' tables ("" is the top level).
std::map<std::string, std::map<std::string, std::string>> RowsOf(const std::string& tables) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  std::string section;
  std::istringstream lines(tables);
  const std::regex heading("^`([a-z0-9_]+):`.*"), row("^\\| `([a-z0-9_.]+)` \\| ([a-z/]+) \\|.*");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line == "The file's top level") section.clear();
    if (std::regex_match(line, m, heading)) section = m[1];
    if (std::regex_match(line, m, row)) rows[section][m[1]] = m[2];
  }
  return rows;
}

TEST(ConfigKeys, TheReadmeTablesAreWhatTheRowsSay) {
  const kit::test::CommandOutput keys = Vsgate("--config-keys");
  ASSERT_EQ(keys.status, 0) << keys.text;
  const std::string readme = ReadText(kGateway / "README.md");
  const std::string begin = "<!-- config-keys: vsgate --config-keys -->\n";
  const std::string end = "<!-- /config-keys -->";
  const size_t from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string tables = readme.substr(from + begin.size(), to - from - begin.size());
  std::istringstream shown(tables), printed(keys.text);
  std::string a, b;
  for (int line = 1; std::getline(printed, b); ++line) {
    if (!std::getline(shown, a)) a = "(nothing)";
    ASSERT_EQ(a, b) << "gateway/README.md's key tables, line " << line
                    << ", differ from vsgate --config-keys: paste its output between the markers";
  }
  EXPECT_FALSE(std::getline(shown, a)) << "the README has more: " << a;
}

// Every key the example shows, set or commented out, is a row of its
// section; every row of a section the example shows appears in it.
TEST(ConfigKeys, TheExampleConfigurationShowsTheRowsAndNothingElse) {
  const auto rows = RowsOf(Vsgate("--config-keys").text);
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::set<std::string>> shown;
  std::istringstream lines(ReadText(kGateway / "vsgate.example.yaml"));
  const std::regex key("^( *)([a-z0-9_]+):( .*)?$");
  std::string section, map;  // map: a key of Map type being read inside
  for (std::string line; std::getline(lines, line);) {
    // "# key: v" and "  # key: v" show a key as well as "key: v" does;
    // "- key:" starts a list entry at the indentation after the dash.
    std::string text = std::regex_replace(line, std::regex("^( *)# ?"), "$1");
    text = std::regex_replace(text, std::regex("^( *)- "), "$1  ");
    std::smatch m;
    if (!std::regex_match(text, m, key)) continue;
    const size_t indent = m[1].length();
    const std::string name = m[2];
    if (indent == 0) {
      section = name;
      map.clear();
      shown[""].insert(name);
      continue;
    }
    const bool entries = section == "cameras";  // keys of each entry, one level deeper
    const size_t own = entries ? 4 : 2;
    if (indent == own) {
      shown[section].insert(name);
      const auto in = rows.find(section);
      map = in != rows.end() && in->second.count(name) && in->second.at(name) == "map" ? name : "";
    } else if (indent == own + 2 && !map.empty()) {
      shown[section].insert(map + "." + name);
    }
  }
  // The top level holds the parts' sections too; a secret shows as KEY or
  // as KEY_file.
  auto known = rows;
  for (const auto& [section, keys] : rows)
    if (!section.empty() && section != "cameras") known[""][section] = "map";
  for (const auto& [section, keys] : shown) {
    const auto in = known.find(section);
    if (in == known.end()) {
      ADD_FAILURE() << "the example shows a section \"" << section << "\" that has no rows";
      continue;
    }
    for (const auto& k : keys)
      EXPECT_TRUE(in->second.count(k))
          << section << ": the example shows \"" << k << "\", which is no row";
    for (const auto& [k, type] : in->second)
      EXPECT_TRUE(keys.count(k) || (type == "secret" && keys.count(k + "_file")))
          << section << ": the row \"" << k << "\" is missing from the example";
  }
}

// --check-config on bad values: each mistake in one line with its position
// and the row's words (type, range, choices, the nearest key).
TEST(ConfigKeys, CheckConfigNamesEachBadValueByItsRow) {
  struct Case {
    const char* yaml;
    const char* says;
  };
  const Case cases[] = {
      {"mqtt: {host: b, port: many}\n",
       "bad.yaml:1:23: \"port\" must be a whole number, not \"many\""},
      {"mqtt: {host: b, qos: 3}\n", "bad.yaml:1:22: \"qos\" must lie within 0..2"},
      {"mqtt: {host: b, protocol: 4}\n", "\"protocol\" must be one of auto, 5, 3.1.1"},
      {"mqtt: {host: b, hots: c}\n", "unknown key \"hots\" in \"mqtt\" (did you mean \"host\"?)"},
      {"mqtt: {host: b, tls: {ca_flie: x}}\n",
       "unknown key \"ca_flie\" in \"tls\" (did you mean \"ca_file\"?)"},
      {"mqtt: {host: b, snapshot_on_motion: often}\n",
       "\"snapshot_on_motion\" must be true or false"},
      {"h264: {preset: slowest}\n", "\"preset\" must be one of ultrafast, superfast"},
      {"h264: {linger_seconds: 7200}\n", "\"linger_seconds\" must lie within 0..3600"},
      {"webrtc: {max_sessions: 0}\n", "\"max_sessions\" must lie within 1..1024"},
      {"web: {session_hours: forever}\n", "\"session_hours\" must be a whole number"},
      {"onvif: {base_port: 70000}\n", "\"base_port\" must lie within 1..65535"},
      {"http: {max_body: 10}\n", "\"max_body\" must lie within 1024..16777216"},
      {"http: {max_bodyy: 2048}\n",
       "unknown key \"max_bodyy\" in http (did you mean \"max_body\"?)"},
      {"log_level: mqtt=loud\n", "\"log_level\": \"loud\" is no level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string file = WriteScratchFile(
        "bad.yaml", std::string(c.yaml) + "cameras:\n  - name: a\n    address: 10.0.0.1\n");
    const kit::test::CommandOutput r = Vsgate("--check-config " + file);
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace kit::gateway::test
