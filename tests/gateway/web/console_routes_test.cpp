// The console's and the recordings' routes of vsgate as a program: bad input
// answered with its status and a JSON error, never a crash, and the login
// guarding them like the rest of the API.
#include <gtest/gtest.h>

#include <thread>

#include "gateway_fixture.h"
#include "scratch_dir.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

// Runs vsgate as a program against one simulated camera and checks the HTTP answers it gives. One
// test sends a table of bad requests and then checks that the same process still serves; the other
// starts vsgate with an account and compares requests with and without credentials. Both wait for
// the camera to stream before the first request, so a refusal is not just a gateway that is still
// starting.
TEST(ConsoleRoutes, BadInputGetsItsStatusAndAJsonError) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  // This text is appended to the configuration file as it stands, so it needs its own top-level
  // key and indentation. The store lies in the test's scratch directory.
  options.extra_sections = "recording:\n  path: " + kit::test::scratch_dir() +
                           "/store\n  mode: continuous\n  min_free_mb: 0\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // Apart from the value under test, the rows are kept valid. Region 10 comes with a good body, so
  // its 404 must come from the path, while region 3 gets 400 for its body alone. The region
  // running from 9 to 1 has numbers in range but its corners reversed, and to=1e3 starts with a
  // digit, so reading only the leading number would wrongly accept it.
  const Case cases[] = {
      {"GET", "/api/cameras/nosuch/live.mjpeg", "", 404},
      {"GET", "/api/cameras/cam0/live.mjpeg?fps=0", "", 400},
      {"GET", "/api/cameras/cam0/live.mjpeg?fps=31", "", 400},
      {"GET", "/api/cameras/cam0/live.mjpeg?width=abc", "", 400},
      {"GET", "/api/cameras/nosuch/live.jpg", "", 404},
      {"GET", "/api/cameras/cam0/live.jpg?width=99999", "", 400},
      {"GET", "/api/events?limit=0", "", 400},
      {"GET", "/api/events?limit=lots", "", 400},
      {"GET", "/api/events/999999/snapshot.jpg", "", 404},
      {"GET", "/api/cameras/nosuch/motion-regions", "", 404},
      {"PUT", "/api/cameras/cam0/motion-regions/3", "junk", 400},
      {"PUT", "/api/cameras/cam0/motion-regions/3", "{}", 400},
      {"PUT", "/api/cameras/cam0/motion-regions/3", R"({"lx": "a", "ly": 1, "rx": 2, "ry": 2})",
       400},
      {"PUT", "/api/cameras/cam0/motion-regions/3", R"({"lx": 1, "ly": 1, "rx": 5000, "ry": 2})",
       400},
      {"PUT", "/api/cameras/cam0/motion-regions/3", R"({"lx": 9, "ly": 9, "rx": 1, "ry": 1})", 400},
      {"PUT", "/api/cameras/cam0/motion-regions/10", R"({"lx": 1, "ly": 1, "rx": 2, "ry": 2})",
       404},
      {"PUT", "/api/cameras/nosuch/motion-regions/3", R"({"lx": 1, "ly": 1, "rx": 2, "ry": 2})",
       404},
      {"POST", "/api/login", "junk", 400},
      {"POST", "/api/login", R"({"user": "a", "password": "b"})", 400},  // no login configured
      {"GET", "/api/cameras/nosuch/recordings", "", 404},
      {"GET", "/api/cameras/cam0/recordings?from=abc", "", 400},
      {"GET", "/api/cameras/cam0/recordings?to=1e3", "", 400},
      {"GET", "/api/recordings/999999.avi", "", 404},
      {"GET", "/api/recordings/999999.mp4", "", 404},
      {"GET", "/api/recordings/1.mkv", "", 404},
      {"GET", "/api/recordings/..%2F..%2Fetc%2Fpasswd.avi", "", 404},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},
      {"GET", "/../../../etc/passwd", "", 404},
  };
  for (const Case& c : cases) {
    // A vsgate that died gives status 0, which matches no row, and the message then names the
    // request. The loop goes on after a mismatch.
    const HttpReply r = HttpRequest(gateway.host(), gateway.http_port(), c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " -> "
                                  << r.body.substr(0, 200);
    // The error must be a JSON object even on routes that otherwise deliver pictures, video or
    // pages.
    const auto j = r.json();
    EXPECT_TRUE(j.is_object() && j.contains("error"))
        << c.method << " " << c.path << " -> " << r.body.substr(0, 200);
  }
  // Still serving, the pages too.
  EXPECT_EQ(gateway.Get("/index.html").status, 200);
  // Without from and to the same route answers 200, so the 400s above were due to the query
  // values.
  EXPECT_EQ(gateway.Get("/api/cameras/cam0/recordings").status, 200);
  EXPECT_TRUE(gateway.running());
}

// With accounts configured, the console's routes ask for them as the API
// does, and the pages themselves stay open (they show the login form).
TEST(ConsoleRoutes, AccountsGuardTheConsolesRoutesButNotItsPages) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  options.http_extra = "  users: [{user: ops, password: pw}]\n";
  options.authorization = "Basic b3BzOnB3";  // ops:pw
  options.extra_sections =
      "recording:\n  path: " + kit::test::scratch_dir() + "/guarded\n  min_free_mb: 0\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  for (const char* path :
       {"/api/cameras/cam0/live.jpg", "/api/events", "/api/cameras/cam0/motion-regions",
        "/api/cameras/cam0/recordings", "/api/recordings/1.avi"}) {
    const HttpReply open = HttpRequest(gateway.host(), gateway.http_port(), "GET", path);
    EXPECT_EQ(open.status, 401) << path << " -> " << open.body.substr(0, 200);
    EXPECT_NE(gateway.Get(path).status, 401) << path;
  }
  const HttpReply region =
      HttpRequest(gateway.host(), gateway.http_port(), "PUT", "/api/cameras/cam0/motion-regions/3",
                  R"({"lx": 1, "ly": 1, "rx": 20, "ry": 20})");
  EXPECT_EQ(region.status, 401) << region.body;
  EXPECT_EQ(HttpRequest(gateway.host(), gateway.http_port(), "GET", "/index.html").status, 200);
  // The console's login counts failures with the API's: after five free
  // ones (the sixth makes the address wait 1 s) even the right password
  // waits its turn.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(HttpRequest(gateway.host(), gateway.http_port(), "POST", "/api/login",
                          R"({"user": "ops\nINFO forged line", "password": "wrong"})")
                  .status,
              401)
        << i;
  const HttpReply waiting = HttpRequest(gateway.host(), gateway.http_port(), "POST", "/api/login",
                                        R"({"user": "ops", "password": "pw"})");
  EXPECT_EQ(waiting.status, 429) << waiting.body;
  EXPECT_EQ(gateway.Get("/api/cameras").status, 429);  // the same address, with Basic credentials
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(HttpRequest(gateway.host(), gateway.http_port(), "POST", "/api/login",
                        R"({"user": "ops", "password": "pw"})")
                .status,
            200);
  // The user name a client sent cannot forge a line of the log.
  EXPECT_EQ(gateway.Log().find("\nINFO forged"), std::string::npos) << gateway.Log();
}

}  // namespace
}  // namespace kit::gateway::test
