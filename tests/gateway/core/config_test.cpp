// The configuration file: what it accepts, and where it says a mistake is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/config.h"
#include "scratch_dir.h"

namespace kit::gateway {
namespace {

// Claims no section and no camera key, so a file parsed with it may hold just what the core
// configuration itself knows; "mqtt" or "record" would be an unknown key.
const ForeignKeys kNoParts;
// The RTSP part's section (its reading is tested with the part).
const ForeignKeys kRtspPart{{"rtsp"}, {}};

TEST(GatewayConfig, TenLinesGiveWorkingDefaults) {
  const Config c = ParseConfig(R"(
cameras:
  - name: door
    address: 192.168.1.20
    password: s3cret
  - name: yard
    address: 192.168.1.21
    user: viewer
    password: other
    audio: false
    events: tcp
)",
                               kNoParts);
  // The text has no "listen" at all, so this is the built-in default: loopback, port 8080.
  EXPECT_EQ(c.http.listen.text(), "127.0.0.1:8080");
  // Host names stay allowed; only false IPv4 literals are refused.
  EXPECT_EQ(ParseConfig("cameras:\n  - name: a\n    address: cam-3.site.lan\n", kNoParts)
                .cameras.at(0)
                .address,
            "cam-3.site.lan");
  // Neither tokens nor users are given, and without either no login is asked for.
  EXPECT_FALSE(c.http.auth_required());
  ASSERT_EQ(c.cameras.size(), 2u);
  EXPECT_EQ(c.cameras[0].user, "admin");
  EXPECT_EQ(c.cameras[0].timeout_ms, 10000);
  EXPECT_TRUE(c.cameras[0].audio);
  EXPECT_EQ(c.cameras[0].events, EventChannelMode::Http);
  EXPECT_EQ(c.cameras[0].line, 3);
  EXPECT_EQ(c.cameras[1].events, EventChannelMode::Tcp);
  EXPECT_FALSE(c.cameras[1].audio);
  EXPECT_FALSE(c.cameras[0].SameConnection(c.cameras[1]));
}

TEST(GatewayConfig, ListenHostAppliesToTheServersUnlessTheyNameTheirOwn) {
  const Config c = ParseConfig(R"(
listen: 10.0.0.5
http: {listen: ":9090", tokens: ["long-enough-token"], allowed_hosts: [cams.example.org, "[2001:db8::7]"]}
rtsp: {listen: "127.0.0.1:10554", auth: basic, users: [{user: u, password: p}]}
)",
                               kRtspPart);
  EXPECT_EQ(c.http.listen.text(), "10.0.0.5:9090");
  EXPECT_TRUE(c.http.auth_required());
  // An IPv6 literal keeps its brackets, and the order of the list is kept too.
  EXPECT_EQ(c.http.allowed_hosts, (std::vector<std::string>{"cams.example.org", "[2001:db8::7]"}));
}

TEST(GatewayConfig, PasswordFileGivesItsFirstLineAndOtherPartsKeysPass) {
  const std::string path = kit::test::scratch_dir() + "/door.secret";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ParseConfig opens it. The text has a CRLF ending and a second line; neither may
  // end up in the password.
  std::ofstream(path) << "from-file\r\nsecond line\n";
  // Claiming a name makes the parser let it pass without reading it: "mqtt" at the top level,
  // "record" inside a camera.
  ForeignKeys parts;
  parts.sections = {"mqtt"};
  parts.camera_keys = {"record"};
  const Config c = ParseConfig(
      "mqtt: {host: broker}\ncameras:\n  - name: door\n    address: 10.1.1.1\n"
      "    password_file: " +
          path + "\n    record: continuous\n",
      parts);
  ASSERT_EQ(c.cameras.size(), 1u);
  EXPECT_EQ(c.cameras[0].password, "from-file");
  // The parts read their own keys later from the YAML kept in the camera's node and in the root,
  // so both must survive parsing.
  EXPECT_EQ(c.cameras[0].node["record"].as<std::string>(), "continuous");
  EXPECT_TRUE(c.root["mqtt"].IsMap());
}

struct BadCase {
  const char* text;
  // The line ConfigError::line() must give, counted from 1; 0 stands for a mistake without a
  // place, as in an empty file.
  int line;
  // A piece of what() to look for. An empty string is found in any text, so such a case checks the
  // line alone.
  const char* says;
};

TEST(GatewayConfig, MistakesAreExplainedAtTheirLine) {
  const BadCase cases[] = {
      {"cameras:\n  - name: door\n    address: [1\n", 4, ""},  // YAML syntax
      {"", 0, "empty"},
      {"- a\n- b\n", 1, "mapping of sections"},
      {"camera:\n  - name: x\n", 1, "unknown key \"camera\""},
      {"mqtt: {}\n", 1, "unknown key \"mqtt\""},  // no part claims it here
      {"cameras: {name: x}\n", 1, "must be a list"},
      {"cameras:\n  - name: door\n", 2, "needs an address"},
      {"cameras:\n  - address: 1.2.3.4\n", 2, "needs a name"},
      {"cameras:\n  - name: ../etc\n    address: 1.2.3.4\n", 2, "letters, digits"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n  - name: a\n    address: "
       "1.2.3.5\n",
       4, "named twice"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    colour: red\n", 4,
       "unknown key \"colour\""},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    timeout_ms: lots\n", 4, "whole number"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    timeout_ms: 40000\n", 4, "0..30000"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    audio: maybe\n", 4, "true or false"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    events: udp\n", 4,
       "one of http, tcp, off"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    events: htpp\n", 4,
       "one of http, tcp, off (did you mean \"http\"?)"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    password: x\n    "
       "password_file: /f\n",
       5, "not both"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    password_file: "
       "/nonexistent/x\n",
       4, "cannot read"},
      // The form of an IPv4 address without being one would go to the resolver.
      {"cameras:\n  - name: a\n    address: 999.1.1.1\n", 3, "not an IPv4 address"},
      {"cameras:\n  - name: a\n    address: 10.1.1\n", 3, "not an IPv4 address"},
      {"cameras:\n  - name: a\n    address: 1.2.3.4.\n", 3, "not an IPv4 address"},
      {"listen: 127.0.0.256\n", 1, "not an IPv4 address"},
      {"http:\n  listen: \"1.2.3:8080\"\n", 2, "not an IPv4 address"},
      {"http:\n  listen: \"host:99999\"\n", 2, "0..65535"},
      {"http:\n  tokens: [short]\n", 2, "at least 8"},
      {"http:\n  users:\n    - user: a\n", 3, "no password"},
      {"http:\n  allowed_hosts: [\"cams.example:8080\"]\n", 2, "without a port"},
      {"http:\n  allowed_hosts: cams.example\n", 2, "must be a list"},
      {"http:\n  tls: {certificate: /c.pem}\n", 2, "http.tls needs both certificate and key"},
      {"http:\n  tls:\n    certificate: /c.pem\n    key: /k.pem\n    chain: /i.pem\n", 5,
       "unknown key \"chain\" in http.tls"},
      // A key given twice: the second is where the mistake is, at any depth.
      {"cameras:\n  - name: a\n    address: 1.2.3.4\n    password: x\n    address: 1.2.3.5\n", 5,
       "\"address\" is given twice"},
      {"http:\n  listen: \":1\"\nrtsp: {}\nhttp: {}\n", 4, "\"http\" is given twice"},
      {"http:\n  users:\n    - {user: a, password: b, user: c}\n", 3, "\"user\" is given twice"},
      {"log_level: loud\n", 1, "debug, info"},
  };
  // Each text is parsed with "rtsp" claimed and "mqtt" not, which the cases rely on: "mqtt: {}"
  // must be refused, while "rtsp: {}" may stand between two "http" sections without adding a
  // mistake of its own.
  for (const auto& c : cases) {
    try {
      ParseConfig(c.text, kRtspPart);
      // ADD_FAILURE records the failure and goes on, so one wrongly accepted text does not hide
      // the cases after it.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

// Parsing must not stop at the first mistake: one ConfigError carries them all, sorted by place.
// The camera "door" alone yields three, because the misspelt "adress" is both an unknown key and
// the reason its address is missing.
TEST(GatewayConfig, EveryMistakeIsExplainedInTheFilesOrderWithTheKeyMeant) {
  try {
    ParseConfig(R"(
http: {tokens: [short]}
cameras:
  - name: door
    adress: 10.0.0.1
    timeout_ms: lots
  - name: yard
    address: 10.0.0.2
    audio: maybe
    colour: red
)",
                kNoParts);
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    const std::string text = e.Describe("gate.yaml");
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"gate.yaml:2:", "at least 8"},
        {"gate.yaml:4:", "camera \"door\" needs an address"},
        {"gate.yaml:5:", "unknown key \"adress\" in a camera (did you mean \"address\"?)"},
        {"gate.yaml:6:", "whole number"},
        {"gate.yaml:9:", "true or false"},
        {"gate.yaml:10:", "unknown key \"colour\" in a camera"},
    };
    // The sizes must match first, since the loop below would not notice additional mistakes.
    ASSERT_EQ(e.mistakes().size(), expected.size()) << text;
    size_t at = 0;
    for (const auto& [where, says] : expected) {
      // Searching from `at` rather than from the start is what checks the order: a place described
      // before the previous one is not found.
      const size_t line = text.find(std::string(where), at);
      ASSERT_NE(line, std::string::npos) << where << " in order in\n" << text;
      // Looks within this one line, so that words from another mistake cannot satisfy it. If the
      // last line has no line break, find gives npos and substr simply stops at the end of the
      // text.
      EXPECT_NE(text.substr(line, text.find('\n', line) - line).find(says), std::string::npos)
          << says << " in\n"
          << text;
      at = line + 1;
    }
    // "colour" is not close to any camera key, so no suggestion may be made for it.
    EXPECT_EQ(text.find("colour\" in a camera (did you mean"), std::string::npos) << text;
    // With several mistakes, line() is that of the first one.
    EXPECT_EQ(e.line(), 2);
  }
}

TEST(GatewayConfig, AFileFullOfMistakesShowsTheFirstTwentyAndCountsTheRest) {
  std::string text = "cameras:\n";
  // Each camera has a name but no address, which makes exactly one mistake per entry, 30 in all.
  for (int i = 0; i < 30; ++i) text += "  - name: c" + std::to_string(i) + "\n";
  try {
    ParseConfig(text, kNoParts);
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.mistakes().size(), 30u);
    const std::string shown = e.Describe("gate.yaml");
    // Twenty mistakes end in a line break each and the closing count does not, so 21 lines hold 20
    // breaks; 30 - 20 leaves the 10 that are counted. mistakes() itself is not cut.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 20) << shown;
    EXPECT_NE(shown.find("gate.yaml: and 10 more mistakes"), std::string::npos) << shown;
  }
}

// A password file is a regular file holding one short line: a device, a
// FIFO or a huge file is refused at once, where it is named.
TEST(GatewayConfig, PasswordFilesAreSmallRegularFiles) {
  const std::string dir = kit::test::scratch_dir();
  const std::string fifo = dir + "/secret.fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // parser that opened it that way before looking at its type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir + "/huge.secret";
  std::ofstream(huge) << std::string(64 * 1024, 'x');
  const std::string empty = dir + "/empty.secret";
  // The braces matter: with parentheses this would declare a variable named `empty` instead of
  // creating the file.
  std::ofstream{empty};
  const std::string long_rest = dir + "/long-rest.secret";
  // The limit of 4096 bytes concerns the first line: this file is far larger, yet its password is
  // "short" and it is accepted.
  std::ofstream(long_rest) << "short\n" << std::string(64 * 1024, 'y');
  struct Case {
    std::string path;
    const char* says;  // "" for accepted
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir, "not a regular file"},
      {huge, "longer than 4096 bytes"},
      {empty, "is empty"},
      {long_rest, ""},
  };
  for (const Case& c : cases) {
    const std::string text =
        "cameras:\n  - name: a\n    address: 1.2.3.4\n    password_file: " + c.path + "\n";
    try {
      const Config config = ParseConfig(text, kNoParts);
      // Reached when parsing succeeded, which is right just for the case whose `says` is empty.
      EXPECT_STREQ(c.says, "") << c.path << " was accepted";
      EXPECT_EQ(config.cameras[0].password, "short");
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.path << ": " << e.what();
      // The search above succeeds for an empty `says`, so this check is what fails when the file
      // that should be accepted is refused.
      EXPECT_NE(c.says[0], '\0') << c.path << ": " << e.what();
      EXPECT_EQ(e.Describe("gate.yaml"), "gate.yaml:4:20: " + std::string(e.what()));
    }
  }
}

TEST(GatewayConfig, AnErrorNamesTheFileLineAndColumnButNeverTheSecret) {
  try {
    // The user's value holds a YAML escape that turns into a real line break, which is refused.
    // The password stands in the same camera entry, so a message quoting the entry would reveal
    // it.
    ParseConfig(
        "cameras:\n  - name: a\n    address: 1.2.3.4\n    password: "
        "hunter2\n    user: \"a\\nb\"\n",
        kNoParts);
    FAIL() << "a user name with a line break was accepted";
  } catch (const ConfigError& e) {
    const std::string text = e.Describe("gate.yaml");
    EXPECT_EQ(text.rfind("gate.yaml:2:", 0), 0u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kit::gateway
