// The HTTP server's own pieces: Prometheus text, the Authorization check,
// the refusal of changes asked for by another site's page and of foreign
// Host names, the throttle of failed logins, the bounded JSON parse and the
// lookup of static files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/json_text.h"
#include "core/metrics_writer.h"
#include "http/http_auth.h"
#include "http/http_server.h"
#include "http/login_throttle.h"
#include "http/origin_check.h"
#include "http/static_files.h"
#include "loopback.h"
#include "scratch_dir.h"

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
      {"Basic ", false},
      {"Bearer   ", false},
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

// A page of evil.example whose name now resolves to the gateway's address
// sends Host: evil.example; only names the gateway answers to get through.
TEST(GatewayHost, OnlyTheNamesTheServerListensOnOrIsGivenAreAdmitted) {
  const HostCheck loopback("127.0.0.1", {});
  const HostCheck address("192.0.2.7", {"Cams.Example.org"});
  const HostCheck any("0.0.0.0", {});
  const HostCheck named("nvr.lan", {});
  const HostCheck v6("::1", {});
  const HostCheck local("localhost", {});
  struct Case {
    const HostCheck& check;
    const char* host;
    bool admitted;
  } cases[] = {
      {loopback, "127.0.0.1:8080", true},
      {loopback, "127.0.0.1", true},
      {loopback, "LOCALHOST:8080", true},
      {loopback, "localhost.:8080", true},
      {loopback, "", true},  // not a browser
      {loopback, "evil.example:8080", false},
      {loopback, "127.0.0.2:8080", false},
      {loopback, "127.0.0.1.evil.example", false},
      {loopback, "127.0.0.1:8080:80", false},
      {loopback, "127.0.0.1:80x", false},
      {loopback, "127.0.0.1 :8080", false},
      {address, "192.0.2.7:8080", true},
      {address, "cams.example.org", true},
      {address, "cams.example.org:443", true},
      {address, "localhost:8080", false},  // it does not listen on loopback
      {address, "evil.cams.example.org", false},
      {any, "203.0.113.9:8080", true},  // an address cannot be rebound
      {any, "[2001:db8::1]:8080", true},
      {any, "localhost", true},
      {any, "evil.example", false},
      {named, "NVR.lan:8080", true},
      {named, "evil.example", false},
      {v6, "[::1]:8080", true},
      {v6, "localhost:8080", true},
      {v6, "[::2]:8080", false},
      {v6, "[::1", false},
      {local, "localhost:8080", true},
      {local, "127.0.0.1:8080", true},
      {local, "[::1]:8080", true},
      {local, "127.0.0.2:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check.Admits(c.host), c.admitted) << c.host;
}

class GatewayLogins : public ::testing::Test {
 protected:
  using Clock = LoginThrottle::Clock;
  using Verdict = LoginThrottle::Verdict;

  // One try of `password` ("right" is right) at `at` seconds.
  LoginThrottle::Outcome Try(const std::string& address, const std::string& account,
                             const std::string& password, double at) {
    return logins_.Try(
        address, account,
        [&] {
          ++checked_;
          return password == "right";
        },
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
  }

  LoginThrottle logins_{"test"};
  Clock::time_point start_ = Clock::now();
  int checked_ = 0;
};

TEST_F(GatewayLogins, AnAddressGetsFiveFreeFailuresThenWaitsLongerAfterEach) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Try("10.0.0.1", "", "wrong", 0).verdict, Verdict::Refused);
  // The sixth failure makes the address wait 1 s; a try before is not even
  // checked, however right its password.
  EXPECT_EQ(Try("10.0.0.1", "", "wrong", 0).verdict, Verdict::Refused);
  const auto waiting = Try("10.0.0.1", "", "right", 0.5);
  EXPECT_EQ(waiting.verdict, Verdict::Throttled);
  EXPECT_EQ(waiting.retry_after, std::chrono::seconds(1));
  EXPECT_EQ(checked_, 6);
  EXPECT_EQ(Try("10.0.0.2", "", "wrong", 0.5).verdict, Verdict::Refused);  // another address
  // Each further failure doubles the wait, up to five minutes.
  double at = 1;
  for (const int wait : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    EXPECT_EQ(Try("10.0.0.1", "", "wrong", at).verdict, Verdict::Refused);
    EXPECT_EQ(Try("10.0.0.1", "", "right", at).retry_after, std::chrono::seconds(wait)) << at;
    at += wait;
  }
  // A success ends the count.
  EXPECT_EQ(Try("10.0.0.1", "", "right", at).verdict, Verdict::Admitted);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Try("10.0.0.1", "", "wrong", at).verdict, Verdict::Refused);
  EXPECT_EQ(Try("10.0.0.1", "", "right", at).verdict, Verdict::Admitted);
  // So do fifteen quiet minutes.
  for (int i = 0; i < 6; ++i) Try("10.0.0.3", "", "wrong", at);
  EXPECT_EQ(Try("10.0.0.3", "", "wrong", at + 15 * 60).verdict, Verdict::Refused);
  EXPECT_EQ(Try("10.0.0.3", "", "wrong", at + 15 * 60).verdict, Verdict::Refused);
}

TEST_F(GatewayLogins, AnAccountTriedFromManyAddressesWaitsAfterTenFailures) {
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(Try("10.0.1." + std::to_string(i), "ops", "wrong", 0).verdict, Verdict::Refused);
  EXPECT_EQ(Try("10.0.2.1", "ops", "right", 0).verdict, Verdict::Throttled);
  EXPECT_EQ(Try("10.0.2.1", "other", "right", 0).verdict, Verdict::Admitted);
  EXPECT_EQ(Try("10.0.2.1", "ops", "right", 1).verdict, Verdict::Admitted);
}

// Many clients at once gain nothing: tries are checked one at a time, and
// those after the sixth failure wait.
TEST_F(GatewayLogins, ParallelTriesAreCheckedOneAtATime) {
  std::vector<std::thread> clients;
  std::atomic<int> throttled{0};
  for (int t = 0; t < 32; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        throttled += Try("10.0.3.1", "", "wrong", 0).verdict == Verdict::Throttled;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(checked_, 6);
  EXPECT_EQ(throttled, 32 * 20 - 6);
  MetricsWriter m;
  logins_.Metrics(m, start_);
  const std::string text = m.Render();
  EXPECT_NE(text.find("vsgate_login_failures_total{part=\"test\"} 6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vsgate_login_throttled_total{part=\"test\"} 634\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("vsgate_login_backoffs{part=\"test\",of=\"address\"} 1\n"), std::string::npos)
      << text;
}

// Clients that make up addresses or accounts do not grow the tables past
// their bound; the stalest entries go first.
TEST(GatewayLoginTable, StaysWithinItsBound) {
  LoginThrottle::Limits limits;
  limits.max_entries = 8;
  LoginThrottle logins("test", limits);
  const auto now = LoginThrottle::Clock::now();
  for (int i = 0; i < 100; ++i)
    logins.Try(
        "10.1.0." + std::to_string(i), "user" + std::to_string(i), [] { return false; }, now);
  MetricsWriter m;
  logins.Metrics(m, now);
  EXPECT_NE(m.Render().find("vsgate_login_failures_total{part=\"test\"} 100\n"), std::string::npos);
  // Six failures of one address still make it wait.
  for (int i = 0; i < 6; ++i)
    logins.Try(
        "10.2.0.1", "", [] { return false; }, now);
  EXPECT_EQ(logins
                .Try(
                    "10.2.0.1", "", [] { return true; }, now)
                .verdict,
            LoginThrottle::Verdict::Throttled);
}

TEST(GatewayJson, NestingIsBoundedBeforeTheParserSeesTheText) {
  struct Case {
    std::string text;
    bool taken;
  };
  const std::string deepest_allowed = std::string(64, '[') + std::string(64, ']');
  const Case cases[] = {
      {R"({"a": [1, {"b": [2]}]})", true},
      {deepest_allowed, true},
      {"[" + deepest_allowed + "]", false},
      {std::string(1000000, '[') + std::string(1000000, ']'), false},
      {std::string(1000000, '{'), false},              // never closed: refused by depth, not parsed
      {"\"" + std::string(100000, '[') + "\"", true},  // brackets inside a text are text
      {R"(["\"[[[[", 1])", true},                      // an escaped quote keeps the text open
      {"[1, 2", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    nlohmann::json value = "unchanged";
    std::string why;
    EXPECT_EQ(ParseJsonText(c.text, value, why), c.taken) << why;
    if (!c.taken) {
      EXPECT_EQ(value, "unchanged");
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  nlohmann::json value;
  ParseJsonText(std::string(65, '[') + std::string(65, ']'), value, why);
  EXPECT_EQ(why, "JSON nested deeper than 64 levels");
}

TEST(GatewayStaticFiles, OnlyPlainPathsInsideTheFolderAreFound) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(kit::test::scratch_dir()) / "pages";
  const fs::path outside = fs::path(kit::test::scratch_dir()) / "secret.txt";
  fs::create_directories(root / "sub");
  std::ofstream(root / "index.html") << "index";
  std::ofstream(root / "app.js") << "js";
  std::ofstream(root / "sub" / "index.html") << "sub";
  std::ofstream(outside) << "secret";
  std::error_code ec;
  fs::create_symlink(outside, root / "link.txt", ec);
  struct Case {
    const char* relative;
    const char* found;  // the file's content, or nullptr
  };
  const Case cases[] = {
      {"", "index"},
      {"index.html", "index"},
      {"app.js", "js"},
      {"sub/", "sub"},
      {"sub", "sub"},
      {"../secret.txt", nullptr},
      {"sub/../../secret.txt", nullptr},
      {"sub/../app.js", nullptr},
      {"./app.js", nullptr},
      {"..\\secret.txt", nullptr},
      {"link.txt", nullptr},
      {"nothing.js", nullptr},
      {"app.js/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto file = FindStaticFile(root.string(), c.relative);
    if (!c.found) {
      EXPECT_FALSE(file) << *file;
      continue;
    }
    ASSERT_TRUE(file);
    std::string content;
    ASSERT_TRUE(ReadStaticFile(*file, content));
    EXPECT_EQ(content, c.found);
  }
  EXPECT_EQ(StaticContentType("a/app.js"), "text/javascript");
  EXPECT_EQ(StaticContentType("x.unknown"), "application/octet-stream");
}

// One server on several addresses: the same routes and threads, each
// request telling by its local port where it came in; an address taken
// before Listen() is bound with the main one.
TEST(GatewayServer, ListensOnMoreAddressesWithTheSameRoutes) {
  HttpConfig config;
  config.listen = {kit::test::unique_loopback_address(), 0};
  HttpServer server(config);
  server.Get(
      "/port",
      [](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, {{"port", req.local_port}});
      },
      Access::Open);
  int early = 0, late = 0;
  std::string why;
  ASSERT_TRUE(server.ListenAlso({config.listen.host, 0}, early, why)) << why;
  ASSERT_TRUE(server.Listen(why)) << why;
  ASSERT_TRUE(server.ListenAlso({config.listen.host, 0}, late, why)) << why;
  const std::set<int> ports = {server.port(), early, late};
  ASSERT_EQ(ports.size(), 3u) << "three ports bound";
  for (const int port : ports) {
    SCOPED_TRACE(port);
    httplib::Client client(config.listen.host, port);
    const auto reply = client.Get("/port");
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(reply->body)["port"], port);
  }
  const ListenAddress taken{config.listen.host, server.port()};
  int ignored = 0;
  EXPECT_FALSE(server.ListenAlso(taken, ignored, why));
  EXPECT_NE(why.find("cannot listen on http://"), std::string::npos) << why;
  server.Stop();
}

}  // namespace
}  // namespace kit::gateway
