// The rtsp: section as the RTSP part reads it: defaults, RTSPS's address,
// and where a mistake is said.
#include <gtest/gtest.h>

#include "core/config.h"
#include "rtsp/rtsp_settings.h"

namespace kit::gateway::rtsp {
namespace {

const ForeignKeys kRtspPart{{"rtsp"}, {}};

// Text passes through both steps, so a ConfigError from either one reaches the test.
RtspSettings Read(const std::string& text) {
  return ReadRtspSettings(ParseConfig(text, kRtspPart));
}

TEST(RtspSettings, DefaultsFollowTheTopLevelListenAndRtspsTakesPort8322) {
  // Without an rtsp section, the host comes from the top-level listen and the port is 8554.
  const RtspSettings plain = Read("listen: 10.0.0.5\n");
  EXPECT_TRUE(plain.enabled);
  EXPECT_EQ(plain.listen.text(), "10.0.0.5:8554");
  EXPECT_EQ(plain.auth, "digest");
  EXPECT_FALSE(plain.tls.enabled());
  // An address given in the section wins over the top-level one, host and port alike.
  const RtspSettings own = Read(R"(
listen: 10.0.0.5
rtsp: {listen: "127.0.0.1:10554", auth: basic, users: [{user: u, password: p}]}
)");
  EXPECT_EQ(own.listen.text(), "127.0.0.1:10554");
  EXPECT_EQ(own.auth, "basic");
  ASSERT_EQ(own.users.size(), 1u);
  EXPECT_EQ(own.users[0].user, "u");

  const RtspSettings tls =
      Read("rtsp:\n  listen: \"127.0.0.7:10554\"\n  tls: {certificate: /c.pem, key: /k.pem}\n");
  EXPECT_TRUE(tls.tls.enabled());
  EXPECT_EQ(tls.tls.certificate, "/c.pem");
  EXPECT_EQ(tls.tls.key, "/k.pem");
  EXPECT_EQ(tls.tls_listen.text(), "127.0.0.7:8322");
  // A listen of only a port takes its host from the RTSP address, here the default 127.0.0.1.
  EXPECT_EQ(Read("rtsp:\n  tls: {certificate: /c, key: /k, listen: \":9322\"}\n").tls_listen.text(),
            "127.0.0.1:9322");
  // A reload compares the structs.
  EXPECT_EQ(tls, Read("rtsp:\n  listen: \"127.0.0.7:10554\"\n  tls: {certificate: /c.pem, key: "
                      "/k.pem}\n"));
  EXPECT_FALSE(tls == plain);
}

TEST(RtspSettings, MistakesAreExplainedAtTheirLine) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"rtsp:\n  auth: ntlm\n", 2, "one of digest, basic"},
      {"rtsp: [a]\n", 1, "must be a mapping"},
      {"rtsp:\n  colour: red\n", 2, "unknown key \"colour\""},
      {"rtsp:\n  tls: {certificate: /c.pem}\n", 2, "needs both certificate and key"},
      {"rtsp:\n  tls: /c.pem\n", 2, "rtsp.tls must be a mapping"},
      {"rtsp:\n  tls:\n    certificate: /c\n    key: /k\n    ca: /ca\n", 5, "unknown key \"ca\""},
      {"rtsp:\n  tls:\n    certificate: /c\n    key: /k\n    listen: \"host:70000\"\n", 5,
       "0..65535"},
      {"rtsp:\n  listen: \":9000\"\n  tls: {certificate: /c, key: /k, listen: \":9000\"}\n", 3,
       "a port of its own"},
  };
  for (const auto& c : cases) {
    try {
      Read(c.text);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
      // Only a fragment is compared, which leaves the rest of the message free to change.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace kit::gateway::rtsp
