// vsgate's HTTP API against simulated cameras: every endpoint, and bad input
// answered with the right status and a JSON error.
#include <gtest/gtest.h>

#include <thread>

#include "gateway_fixture.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fixture of its own, hence two fresh devices and one gateway, and settings
// written in one test do not reach the next. gateway_ is null until Boot has run, so every test
// calls it first.
class GatewayApi : public ::testing::Test {
 protected:
  // Returns nothing because ASSERT_* can only be used in void functions. Waiting until both
  // cameras stream lets the tests ask for snapshots and settings at once.
  void Boot(GatewayOptions options = {}) {
    gateway_ = std::make_unique<GatewayProcess>(cameras_, std::move(options));
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    ASSERT_TRUE(gateway_->WaitForStreaming(2, 20s)) << gateway_->Log();
  }
  // Adds no credentials by itself: options.authorization is not looked at here, so a test that
  // needs a login passes the header.
  HttpReply Send(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return HttpRequest(gateway_->host(), gateway_->http_port(), method, path, body, headers);
  }

  // Declared before gateway_, so it is destroyed after it: the devices are still there while the
  // gateway process goes away.
  SimulatedCameras cameras_{2};
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(GatewayApi, CamerasListShowsStateMacAndCounters) {
  Boot();
  const HttpReply r = Send("GET", "/api/cameras");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  const auto j = r.json();
  ASSERT_EQ(j["cameras"].size(), 2u);
  for (const auto& c : j["cameras"]) {
    EXPECT_EQ(c["state"], "streaming");
    EXPECT_EQ(c["mac"], "00-0A-0B-0C-0D-0E");
    EXPECT_TRUE(c["counters"].contains("reconnects"));
  }
  const HttpReply one = Send("GET", "/api/cameras/cam1");
  ASSERT_EQ(one.status, 200);
  // cam1 is the second device, index 1, so this fails if the route ignores the name and answers
  // with the first camera.
  EXPECT_EQ(one.json()["address"], cameras_.address(1));
}

TEST_F(GatewayApi, SettingsAreReadAndWrittenOnTheDeviceByTheirTypeLibraryNames) {
  Boot();
  emulator::Server& device = cameras_.server(0);
  HttpReply r = Send("GET", "/api/cameras/cam0/settings/Base.Brightness");
  ASSERT_EQ(r.status, 200) << r.body;
  // The device keeps its settings as text while the API answers a number, hence the conversion
  // before comparing.
  EXPECT_EQ(std::to_string(r.json()["value"].get<int>()), device.setting("video.brightness"));

  // A bare value and an object with "value" are both accepted. The two writes use different
  // numbers, 77 and 78, so the second check cannot pass on what the first one left.
  r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "77");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(device.setting("video.brightness"), "77");
  r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", R"({"value": 78})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(device.setting("video.brightness"), "78");

  // Several at once, each answered on its own.
  r = Send("PUT", "/api/cameras/cam0/settings", R"({"Base.Contrast": 90, "Base.Nonsense": 1})");
  // One unknown name makes the whole reply a 404, yet the valid setting beside it is still
  // applied: contrast is 90 on the device. A caller has to read "results" to learn which ones took
  // effect.
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.json()["results"]["Base.Contrast"]["ok"], true) << r.body;
  EXPECT_EQ(r.json()["results"]["Base.Nonsense"]["ok"], false) << r.body;
  EXPECT_EQ(device.setting("video.contrast"), "90");

  r = Send("GET", "/api/cameras/cam0/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  const nlohmann::json all = r.json();
  EXPECT_EQ(all["Base"]["Contrast"], 90) << r.body;
  // Secrets are written, never read back (an indexed one at none of its
  // indices).
  for (const auto& [object, members] : all.items())
    for (const auto& [member, value] : members.items())
      if (member.find("Password") != std::string::npos) {
        // An indexed property comes as an object keyed by index, so the mask has to be checked on
        // each entry instead of on the object.
        if (value.is_object())
          for (const auto& [index, one] : value.items())
            EXPECT_EQ(one, "****") << object << "." << member << "[" << index << "]";
        else
          EXPECT_EQ(value, "****") << object << "." << member;
      }
  // The indexed objects too, by index, as one reads them one by one.
  for (const char* object : {"SMTP", "FTP", "GPIO"})
    EXPECT_TRUE(all.contains(object)) << object << " missing from " << r.body;
  // Makes sure the loop above really met an indexed password; without one, its branch for objects
  // could pass without checking anything.
  ASSERT_TRUE(all["SMTP"]["Password"].contains("zelMailServer1")) << r.body;
  // Entry 0 of every GPIO property is read again by itself, so the full listing and the single
  // read have to agree.
  for (const auto& [member, by_index] : all["GPIO"].items()) {
    ASSERT_TRUE(by_index.is_object() && by_index.contains("0")) << member << ": " << by_index;
    const HttpReply one = Send("GET", "/api/cameras/cam0/settings/GPIO." + member + "[0]");
    EXPECT_EQ(one.json()["value"], by_index["0"]) << member;
  }

  const HttpReply schema = Send("GET", "/api/settings");
  ASSERT_EQ(schema.status, 200);
  EXPECT_FALSE(schema.json()["objects"].empty());
}

// The picture size in a baseline JPEG's frame header.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  // Starts after the two-byte FF D8 and searches for the FF C0 marker byte by byte, without
  // walking the segments. The bound keeps the furthest byte read, i + 8, inside the string.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      auto at = [&](size_t k) { return static_cast<unsigned char>(jpeg[k]); };
      // After the marker come two bytes of length and one of precision, then height at i + 5 and
      // width at i + 7, high byte first. Width bytes 01 60 give 1 << 8 | 0x60 = 352, and height
      // bytes 01 20 give 288.
      return {at(i + 7) << 8 | at(i + 8), at(i + 5) << 8 | at(i + 6)};
    }
  // No frame header found: a size that equals none the tests expect, so the comparison fails.
  return {0, 0};
}

TEST_F(GatewayApi, SnapshotIsTheLatestKeyFrameAsJpegScaledOnRequest) {
  Boot();
  HttpReply r = Send("GET", "/api/cameras/cam0/snapshot.jpg");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  EXPECT_EQ(r.content_type, "image/jpeg");
  ASSERT_GT(r.body.size(), 1000u);
  EXPECT_EQ(r.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(JpegSize(r.body), std::make_pair(352, 288));
  r = Send("GET", "/api/cameras/cam0/snapshot.jpg?width=176");
  ASSERT_EQ(r.status, 200);
  // Only the width was asked for; the height follows in proportion, 288 * 176 / 352 = 144.
  EXPECT_EQ(JpegSize(r.body), std::make_pair(176, 144));

  const HttpReply status = Send("GET", "/api/cameras/cam0");
  const auto stream = status.json()["stream"];
  EXPECT_EQ(stream["width"], 352);
  // rfind with position 0 can match only at the very start, so this tests a prefix of the hex
  // text.
  EXPECT_EQ(stream["config"].get<std::string>().rfind("000001b0", 0), 0u) << stream;
  EXPECT_GT(status.json()["counters"]["frames"], 0);
}

TEST_F(GatewayApi, PtzAndRs485ReachTheDevice) {
  Boot();
  HttpReply r = Send("POST", "/api/cameras/cam0/ptz", R"({"request": "cgi-bin/ptz?move=up"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(cameras_.server(0).WaitForLine(emulator::Channel::ptz, "cgi-bin/ptz?move=up", 5s));
  // The simulated device inverts every byte: its answer comes in the reply.
  r = Send("POST", "/api/cameras/cam0/rs485", R"({"hex": "01a2ff"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Each byte is inverted: 01 becomes fe, a2 becomes 5d and ff becomes 00.
  EXPECT_EQ(r.json()["answer"], "fe5d00") << r.body;
  // Without waiting, the reply comes at once and has no answer.
  r = Send("POST", "/api/cameras/cam0/rs485", R"({"hex": "0102", "wait_ms": 0})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.json().contains("answer")) << r.body;
  // Zero is a valid wait, meaning none, but a negative one is refused.
  EXPECT_EQ(Send("POST", "/api/cameras/cam0/rs485", R"({"hex": "01", "wait_ms": -1})").status, 400);
  EXPECT_TRUE(cameras_.server(0).WaitFor(
      [](const emulator::Record& rec) {
        // Compares raw bytes, so the hex text of the request must have been decoded before it went
        // out on the line.
        return rec.channel == emulator::Channel::rs485 && rec.kind == emulator::Kind::bytes &&
               rec.raw == std::string("\x01\xa2\xff", 3);
      },
      5s));
}

TEST_F(GatewayApi, BadInputGetsItsStatusAndAJsonErrorAndNeverACrash) {
  Boot();
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
  };
  // 204800 letters without quotes, so the body that holds them is not valid JSON either. Its row
  // expects 413 and not 400, which means the size is judged before the syntax.
  const std::string big(200 * 1024, 'x');
  const Case cases[] = {
      {"GET", "/api/cameras/nosuch", "", 404},
      {"GET", "/api/cameras/nosuch/settings/Base.Brightness", "", 404},
      {"GET", "/api/cameras/nosuch/snapshot.jpg", "", 404},
      {"GET", "/api/cameras/cam0/settings/Base.NoSuchThing", "", 404},
      {"GET", "/api/cameras/cam0/settings/NoObject.Brightness", "", 404},
      {"GET", "/api/cameras/cam0/settings/Base", "", 404},
      {"GET", "/api/cameras/cam0/settings/Base.Brightness[3]", "", 400},  // not indexed
      {"PUT", "/api/cameras/cam0/settings/Base.Brightness", "\"bright\"", 400},
      {"PUT", "/api/cameras/cam0/settings/Base.Brightness", "12.5", 400},
      {"PUT", "/api/cameras/cam0/settings/Base.Brightness", "{not json", 400},
      {"PUT", "/api/cameras/cam0/settings/Base.Brightness", "70000", 400},
      {"PUT", "/api/cameras/cam0/settings", "[1, 2]", 400},
      {"PUT", "/api/cameras/cam0/settings", "{\"Base.Brightness\": " + big + "}", 413},
      {"POST", "/api/cameras/cam0/ptz", "{}", 400},
      {"POST", "/api/cameras/cam0/ptz", R"({"request": ""})", 400},
      {"POST", "/api/cameras/cam0/ptz", R"({"request": "up HTTP/1.1\r\nHost: x"})", 400},
      {"POST", "/api/cameras/cam0/ptz", R"({"request": "../../etc/passwd"})", 400},
      {"POST", "/api/cameras/cam0/ptz", R"({"request": "up", "last_out": "soon"})", 400},
      {"POST", "/api/cameras/cam0/rs485", R"({"hex": "0G"})", 400},
      {"POST", "/api/cameras/cam0/rs485", R"({"hex": 12})", 400},
      {"GET", "/api/cameras/cam0/snapshot.jpg?width=abc", "", 400},
      {"GET", "/api/cameras/cam0/snapshot.jpg?width=100000", "", 400},
      {"GET", "/api/cameras/..%2F..%2Fetc%2Fpasswd/settings", "", 404},
      {"GET", "/api/cameras/cam0/../../../etc/passwd", "", 404},
      {"GET", "/nothing/here", "", 404},
      // A NUL would end the file's name where its type is taken from the whole path.
      {"GET", "/app.js%00.html", "", 400},
      {"GET", "/api/cameras/cam0%00", "", 400},
  };
  for (const auto& c : cases) {
    const HttpReply r = Send(c.method, c.path, c.body);
    // The body is cut to 60 characters so that a failure of the oversized row does not flood the
    // output.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 60)
                                  << " -> " << r.body;
    const auto j = r.json();
    EXPECT_TRUE(j.is_object() && j.contains("error"))
        << c.method << " " << c.path << " -> " << r.body.substr(0, 200);
  }
  // Still serving.
  EXPECT_EQ(Send("GET", "/api/cameras").status, 200);
  // The process itself is checked too, after every row has been sent.
  EXPECT_TRUE(gateway_->running());
}

TEST_F(GatewayApi, AValueOutsideItsRangeIs400AndNamesTheRangeOfTheTypeLibrary) {
  Boot();
  emulator::Server& device = cameras_.server(0);
  const std::string before = device.setting("video.brightness");
  HttpReply r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", R"({"value": 300})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.json().value("error", "").find("range 0..255"), std::string::npos) << r.body;
  // A refused value must not reach the device, not even clamped to 255.
  EXPECT_EQ(device.setting("video.brightness"), before);

  // In the form for several settings the reason stands under the setting's own name in "results".
  // 0 is the first value below the range.
  r = Send("PUT", "/api/cameras/cam0/settings", R"({"Base.FrameRate": 0})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.json()["results"]["Base.FrameRate"].value("error", "").find("range 1..30"),
            std::string::npos)
      << r.body;

  // The catalogue carries the ranges, for the console's number fields.
  const nlohmann::json schema = Send("GET", "/api/settings").json();
  // Stays null if the catalogue has no such property, and then the comparison below fails.
  nlohmann::json brightness;
  for (const auto& object : schema["objects"])
    if (object["name"] == "Base")
      for (const auto& p : object["properties"])
        if (p["name"] == "Brightness") brightness = p;
  EXPECT_EQ(brightness["range"], nlohmann::json({{"min", 0}, {"max", 255}})) << brightness;
}

TEST_F(GatewayApi, AuthGuardsEverythingButHealthz) {
  GatewayOptions options;
  options.http_extra = "  tokens: [\"test-token-123\"]\n  users: [{user: ops, password: pw}]\n";
  // For the requests GatewayProcess makes itself. Those sent with Send below go without it, as the
  // 401 for a bare request shows.
  options.authorization = "Bearer test-token-123";
  Boot(options);
  for (const char* path :
       {"/api/cameras", "/metrics", "/api/cameras/cam0/settings/Base.Brightness"}) {
    const HttpReply r = Send("GET", path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_TRUE(r.json().contains("error")) << path;
    EXPECT_EQ(Send("GET", path, "", {{"Authorization", "Bearer wrong-token-1"}}).status, 401)
        << path;
    EXPECT_EQ(Send("GET", path, "", {{"Authorization", "Bearer test-token-123"}}).status, 200)
        << path;
    EXPECT_EQ(Send("GET", path, "", {{"Authorization", "Basic b3BzOnB3"}}).status,
              200)
        << path;  // ops:pw
  }
  EXPECT_EQ(Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "5").status, 401);
  // The status alone would not show that the refused write was also kept from the device.
  EXPECT_NE(cameras_.server(0).setting("video.brightness"), "5");
  EXPECT_EQ(Send("GET", "/healthz").status, 200);
}

// A browser can attach a remembered Basic login to a request that another site's page makes, so a
// valid login does not prove that the user meant the change. The Origin header, which the page
// cannot set, tells where it came from.
TEST_F(GatewayApi, AChangeFromAPageOfAnotherSiteIsRefusedWhateverItsCredentials) {
  GatewayOptions options;
  options.http_extra = "  users: [{user: ops, password: pw}]\n";
  options.authorization = "Basic b3BzOnB3";  // ops:pw
  Boot(options);
  const std::string own =
      "http://" + gateway_->host() + ":" + std::to_string(gateway_->http_port());
  const std::pair<std::string, std::string> basic{"Authorization", "Basic b3BzOnB3"};  // ops:pw
  HttpReply r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "5",
                     {basic, {"Origin", "http://evil.example"}});
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_TRUE(r.json().contains("error"));
  // Browsers send the word null as Origin for pages without a usable one, such as a sandboxed
  // frame; it counts as foreign.
  r = Send("POST", "/api/cameras/cam0/rs485", R"({"hex": "01"})", {basic, {"Origin", "null"}});
  EXPECT_EQ(r.status, 403) << r.body;
  // Has to stand before the accepted write below, which sets the same value 5.
  EXPECT_NE(cameras_.server(0).setting("video.brightness"), "5");
  // The server's own pages and programs without an Origin are served.
  EXPECT_EQ(Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "5", {basic, {"Origin", own}})
                .status,
            200);
  EXPECT_EQ(cameras_.server(0).setting("video.brightness"), "5");
  EXPECT_EQ(Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "6", {basic}).status, 200);
  // A read changes nothing, so a foreign Origin does not get it refused.
  EXPECT_EQ(Send("GET", "/api/cameras", "", {basic, {"Origin", "http://evil.example"}}).status,
            200);
}

// A page of another site whose name was made to resolve to the gateway's
// address (DNS rebinding) is of the same origin as the gateway for the
// browser: its requests name it in Host, and are refused on every route.
TEST_F(GatewayApi, ARequestToANameTheGatewayDoesNotAnswerToIsRefused) {
  GatewayOptions options;
  options.http_extra = "  allowed_hosts: [cams.example.org]\n";
  Boot(options);
  const std::string port = ":" + std::to_string(gateway_->http_port());
  // Host and Origin name the same site here, so a check that only compares the two would let the
  // request pass. The refusal has to come from the Host name itself.
  const std::pair<std::string, std::string> evil{"Host", "evil.example" + port};
  HttpReply r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "5",
                     {evil, {"Origin", "http://evil.example" + port}});
  EXPECT_EQ(r.status, 421) << r.body;
  EXPECT_TRUE(r.json().contains("error")) << r.body;
  EXPECT_NE(cameras_.server(0).setting("video.brightness"), "5");
  // /healthz and a path that does not exist get 421 as well, so the Host is judged before the
  // route is looked up.
  for (const char* path : {"/api/cameras/cam0/snapshot.jpg", "/api/cameras", "/healthz",
                           "/index.html", "/nothing/here"})
    EXPECT_EQ(Send("GET", path, "", {evil}).status, 421) << path;
  // The names it answers to: its address, localhost (it listens on
  // loopback) and the configured ones.
  for (const std::string& host : {gateway_->host() + port, std::string("localhost") + port,
                                  std::string("CAMS.example.org")}) {
    // The configured name is tried in capitals and without a port, so neither letter case nor a
    // missing port may matter. Origin is built from the same host, which leaves the Host check as
    // the one under test.
    r = Send("PUT", "/api/cameras/cam0/settings/Base.Brightness", "6",
             {{"Host", host}, {"Origin", "http://" + host}});
    EXPECT_EQ(r.status, 200) << host << ": " << r.body;
  }
  EXPECT_EQ(cameras_.server(0).setting("video.brightness"), "6");
  // One log line for the refusals, not one each.
  const std::string log = gateway_->Log();
  // Counts how often the name occurs. One PUT and five GETs were refused above, and together they
  // may leave it in the log once.
  size_t lines = 0;
  for (size_t at = log.find("evil.example"); at != std::string::npos;
       at = log.find("evil.example", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// Wrong passwords make the client's address wait: after five free failures
// a try waits 1 s, then longer after each failure; a try while waiting is
// refused with 429 unchecked, even with the right password.
TEST_F(GatewayApi, FailedLoginsMakeTheAddressWaitAndAreCountedOnMetrics) {
  GatewayOptions options;
  options.http_extra = "  users: [{user: ops, password: pw}]\n";
  options.authorization = "Basic b3BzOnB3";  // ops:pw
  Boot(options);
  const std::pair<std::string, std::string> wrong{"Authorization", "Basic b3BzOnd4"};  // ops:wx
  const std::pair<std::string, std::string> right{"Authorization", "Basic b3BzOnB3"};
  // Five failures are free. The sixth is still checked, hence 401, and starts the 1 s wait, so the
  // next request meets it.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Send("GET", "/api/cameras", "", {wrong}).status, 401) << i;
  HttpReply r = Send("GET", "/api/cameras", "", {right});
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_TRUE(r.json().contains("error")) << r.body;
  // Slightly longer than the 1 s wait, after which the right password is accepted again.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Send("GET", "/api/cameras", "", {right}).status, 200);
  const HttpReply m = Send("GET", "/metrics", "", {right});
  // Six wrong passwords were checked; the try refused with 429 was not, so it counts as throttled
  // and not as a failure. The newline in the pattern keeps 6 from matching 60.
  EXPECT_NE(m.body.find("vsgate_login_failures_total{part=\"http\"} 6\n"), std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find("vsgate_login_throttled_total{part=\"http\"} 1\n"), std::string::npos)
      << m.body;
  // Logged, at most a line per 10 s, and never the password.
  const std::string log = gateway_->Log();
  EXPECT_NE(log.find("failed login from"), std::string::npos) << log;
  // Two lines are allowed because the tries may fall on both sides of the end of a 10 s period.
  size_t lines = 0;
  for (size_t at = log.find("failed login"); at != std::string::npos;
       at = log.find("failed login", at + 1))
    ++lines;
  EXPECT_LE(lines, 2u) << log;
  // The password that was tried is wx, so these letters may appear nowhere in the log.
  EXPECT_EQ(log.find("wx"), std::string::npos) << log;
}

TEST_F(GatewayApi, MetricsAndHealthz) {
  Boot();
  const HttpReply m = Send("GET", "/metrics");
  ASSERT_EQ(m.status, 200);
  // Searched for instead of compared, since a content type may carry parameters after the type.
  EXPECT_NE(m.content_type.find("text/plain"), std::string::npos);
  EXPECT_NE(m.body.find("vsgate_camera_streaming{camera=\"cam0\"} 1"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find("# TYPE vsgate_camera_reconnects_total counter"), std::string::npos)
      << m.body;
  const HttpReply h = Send("GET", "/healthz");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.json()["status"], "ok") << h.body;
  // Both simulated cameras, which Boot has already waited for.
  EXPECT_EQ(h.json()["streaming"], 2);
}

}  // namespace
}  // namespace kit::gateway::test
