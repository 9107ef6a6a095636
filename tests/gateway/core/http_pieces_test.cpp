// The HTTP server's own pieces: Prometheus text and the Authorization check.
#include <gtest/gtest.h>

#include "http/http_auth.h"
#include "http/metrics_writer.h"

namespace kit::gateway {
namespace {

TEST(GatewayMetrics, AFamilyStaysTogetherWithOneHelpAndTypeAndEscapedLabels) {
  MetricsWriter m;
  m.Counter("vsgate_frames_total", "Frames.", 10, {{"camera", "a"}});
  m.Gauge("vsgate_fps", "Rate.", 24.5, {{"camera", "a"}});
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
  EXPECT_TRUE(AuthorizationAdmits("", open));

  HttpConfig config;
  config.tokens = {"token-one-123"};
  config.users = {{"ops", "pa:ss"}};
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
  for (const auto& c : cases) EXPECT_EQ(AuthorizationAdmits(c.header, config), c.admitted) << c.header;
}

TEST(GatewayAuth, Base64DecodesPaddedAndUnpaddedAndRefusesJunk) {
  bool ok = false;
  EXPECT_EQ(Base64Decode("b3BzOnBhOnNz", ok), "ops:pa:ss");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Base64Decode("YQ==", ok), "a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Base64Decode("YQ", ok), "a");
  EXPECT_TRUE(ok);
  Base64Decode("Y=Q", ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace kit::gateway
