// The HTTP server's own pieces: Prometheus text, the Authorization check and
// the refusal of changes asked for by another site's page.
#include <gtest/gtest.h>

#include "http/http_auth.h"
#include "http/metrics_writer.h"
#include "http/origin_check.h"

namespace kit::gateway {
namespace {

TEST(GatewayMetrics, AFamilyStaysTogetherWithOneHelpAndTypeAndEscapedLabels) {
  MetricsWriter m;
  m.Counter("vsgate_frames_total", "Frames.", 10, {{"camera", "a"}});
  m.Gauge("vsgate_fps", "Rate.", 24.5, {{"camera", "a"}});
  // Added after a different family, yet it must be rendered beside the first frames sample. The
  // help text of a repeated name is dropped, and the quote, backslash and line break in the label
  // are escaped.
  m.Counter("vsgate_frames_total", "ignored", 20, {{"camera", "b\"\\\n"}});
  EXPECT_EQ(m.Render(),
            "# HELP vsgate_frames_total Frames.\n"
            "# TYPE vsgate_frames_total counter\n"
            "vsgate_frames_total{camera=\"a\"} 10\n"
            "vsgate_frames_total{camera=\"b\\\"\\\\\\n\"} 20\n"
            "# HELP vsgate_fps Rate.\n"
            "# TYPE vsgate_fps gauge\n"
            "vsgate_fps{camera=\"a\"} 24.5\n");
}

TEST(GatewayAuth, HeadersAgainstTokensAndUsers) {
  HttpConfig open;
  // With no tokens and no users configured, even an empty header is admitted.
  EXPECT_TRUE(AuthorizationAdmits("", open));

  HttpConfig config;
  config.tokens = {"token-one-123"};
  // The password holds a colon, so decoded credentials have to be split at the first one: "ops"
  // and "pa:ss".
  config.users = {{"ops", "pa:ss"}};
  // A token must match in full: one character less or more is refused. The scheme is compared with
  // its case, so "bearer" fails. Undecodable or missing credentials are refused like wrong ones.
  struct Case {
    const char* header;
    bool admitted;
  } cases[] = {
      {"", false},
      {"Bearer token-one-123", true},
      {"Bearer token-one-12", false},
      {"Bearer token-one-1234", false},
      {"bearer token-one-123", false},
      {"Basic b3BzOnBhOnNz", true},   // ops:pa:ss (a colon inside the password)
      {"Basic b3BzOnBhOnN6", false},  // ops:pa:sz
      {"Basic b3BzOg==", false},      // ops: (empty password)
      {"Basic !!!!", false},
      {"Basic", false},
      {"Digest username=ops", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AuthorizationAdmits(c.header, config), c.admitted) << c.header;
}

TEST(GatewayAuth, Base64DecodesPaddedAndUnpaddedAndRefusesJunk) {
  // Starts as false, so the first check proves that the call sets it.
  bool ok = false;
  EXPECT_EQ(Base64Decode("b3BzOnBhOnNz", ok), "ops:pa:ss");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Base64Decode("YQ==", ok), "a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Base64Decode("YQ", ok), "a");
  EXPECT_TRUE(ok);
  // Padding in the middle is an error. The returned text is ignored, as the flag is what tells the
  // caller about the failure.
  Base64Decode("Y=Q", ok);
  EXPECT_FALSE(ok);
}

TEST(GatewayOrigin, ChangesFromAPageOfAnotherSiteAreForeign) {
  struct Case {
    const char* method;
    const char* origin;
    const char* host;
    bool foreign;
  } cases[] = {
      {"POST", "", "127.0.0.1:8080", false},  // not a browser
      {"POST", "http://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"PUT", "HTTP://Cams.Example:8080", "cams.example:8080", false},
      {"DELETE", "https://cams.example", "cams.example", false},
      {"POST", "http://evil.example", "127.0.0.1:8080", true},
      {"PUT", "http://127.0.0.1:8081", "127.0.0.1:8080", true},  // another port, another site
      {"POST", "http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", true},
      {"POST", "null", "127.0.0.1:8080", true},
      {"POST", "http://127.0.0.1:8080", "", true},
      {"GET", "http://evil.example", "127.0.0.1:8080", false},  // reading changes nothing
      {"HEAD", "http://evil.example", "127.0.0.1:8080", false},
      {"OPTIONS", "http://evil.example", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ForeignOriginChange(c.method, c.origin, c.host), c.foreign)
        << c.method << " " << c.origin << " " << c.host;
}

}  // namespace
}  // namespace kit::gateway
