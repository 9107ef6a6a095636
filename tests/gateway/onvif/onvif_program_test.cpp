// vsgate's cameras as ONVIF devices, driven by the npm registry's onvif
// client and by the tests' own SOAP for what that client never sends:
// device information and identity, profiles and their streams played by
// ffprobe, the snapshot, PTZ reaching the simulated camera, the logins,
// and bad input that must never reach a camera.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_output.h"
#include "onvif_fixture.h"

namespace kit::gateway::onvif::test {
namespace {

using namespace std::chrono_literals;
using kit::test::RunCommand;

TEST_F(OnvifProgram, EachCameraIsADeviceWithItsIdentityProfilesAndPlayableStreams) {
  // Serial numbers are gathered over both cameras, so the size checked at the end shows that they
  // differ.
  std::set<std::string> serials;
  for (int i = 0; i < 2; ++i) {
    const auto seen = NodeClient(gateway_->host(), kBasePort + i, {{{"name", "info"}}});
    ASSERT_FALSE(seen.contains("error")) << seen.dump() << gateway_->Log();
    // The hardware id carries the camera's configured name, which lets a client tell which camera
    // is behind a port.
    EXPECT_EQ(seen["info"]["hardwareId"], cameras_->name(i));
    serials.insert(seen["info"]["serialNumber"].get<std::string>());
    std::string mac = Mac(i);
    // The cameras are given their MACs with dashes, while the device reports them with colons.
    std::replace(mac.begin(), mac.end(), '-', ':');
    EXPECT_EQ(seen["mac"], mac);
    // The order counts as well: the checks below take H.264, MPEG-4 and JPEG by index.
    ASSERT_EQ(seen["profiles"].size(), 3u) << seen.dump();
    EXPECT_EQ(seen["profiles"][0]["encoding"], "H264");
    EXPECT_EQ(seen["profiles"][1]["encoding"], "MPEG4");
    EXPECT_EQ(seen["profiles"][2]["encoding"], "JPEG");
    EXPECT_EQ(seen["profiles"][0]["width"], 352);
    // Every profile's URI plays: H.264 and MPEG-4 from the RTSP server, JPEG
    // as MJPEG from the device's port.
    for (const auto& [token, codec] : {std::pair{"h264", "h264"}, std::pair{"mpeg4", "mpeg4"}}) {
      const std::string url = seen["streams"][token];
      // The profile's token is also the last part of its RTSP path, so the token serves for both
      // lookups.
      EXPECT_EQ(url, gateway_->rtsp_url(cameras_->name(i)) + "/" + token);
      const auto played = RunCommand(
          "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v "
          "-show_entries stream=codec_name,width -of csv=p=0 " +
          url + " 2>&1");
      // The whole output is compared and stderr is part of it, so an error line from ffprobe fails
      // the test even when the codec was recognised.
      EXPECT_EQ(played.text, std::string(codec) + ",352\n") << url << ": " << played.text;
    }
    const std::string jpeg = seen["streams"]["jpeg"];
    const auto mjpeg = RunCommand(
        "timeout 30 ffprobe -v error -show_entries "
        "stream=codec_name -of csv=p=0 'http://" +
        std::string(kUser) + ":" + kPassword + "@" + jpeg.substr(7) + "' 2>&1");
    EXPECT_NE(mjpeg.text.find("mjpeg"), std::string::npos) << jpeg << ": " << mjpeg.text;
    // The snapshot asks for a login and gives a JPEG after it.
    const std::string snapshot = seen["snapshot"];
    // The body is thrown away and curl prints the status code alone.
    EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' " + snapshot).text, "401");
    // Three bytes are enough: a JPEG file starts with ff d8, and the next marker begins with ff.
    // An error page would show up here as other bytes.
    const auto picture = RunCommand("curl -s --digest -u " + std::string(kUser) + ":" + kPassword +
                                    " " + snapshot + " | head -c 3 | od -An -tx1");
    EXPECT_EQ(picture.text, " ff d8 ff\n") << snapshot;
  }
  EXPECT_EQ(serials.size(), 2u);
}

TEST_F(OnvifProgram, ContinuousMoveRepeatsTheCamerasRequestUntilStop) {
  // Whatever was recorded before this test's move must not be counted.
  cameras_->server(1).ClearRecords();
  // The move points mostly right, 0.6 against 0.1 upwards, and the camera is expected to be sent a
  // plain right. The client lets it run for 1000 ms before the stop.
  const auto seen = NodeClient(gateway_->host(), kBasePort + 1,
                               {{{"name", "move"}, {"x", 0.6}, {"y", 0.1}, {"ms", 1000}}});
  // value() gives false when the client returned an error instead of a result, so that case fails
  // here with the output shown.
  ASSERT_TRUE(seen.value("moved", false)) << seen.dump();
  auto& camera = cameras_->server(1);
  // Makes a filter for one exact PTZ request. It keeps the pointer and not a copy, so the text
  // must outlive the filter, as the literals below do.
  auto is = [](const char* text) {
    return [text](const emulator::Record& r) {
      return r.channel == emulator::Channel::ptz && r.kind == emulator::Kind::request &&
             r.text == text;
    };
  };
  // The client asked for one move, so three requests at the camera can only come from the gateway
  // repeating it.
  EXPECT_TRUE(camera.WaitForCount(is("cgi-bin/ptz.cgi?move=right"), 3, 5s));
  EXPECT_TRUE(camera.WaitForCount(is("cgi-bin/ptz.cgi?move=stop"), 1, 5s));
  // After the stop the move is not sent again.
  const auto records = camera.records(emulator::Channel::ptz);
  // Three requests within the 1000 ms move put them at most about half a second apart, so a
  // repetition still running would show within 700 ms.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(camera.records(emulator::Channel::ptz).size(), records.size());
  // The other camera heard nothing of it.
  EXPECT_TRUE(cameras_->server(0).records(emulator::Channel::ptz).empty());
}

// The order of the steps matters: the failures at the end lock out this address, so everything
// that needs a working login has to come before them.
TEST_F(OnvifProgram, LoginsAcceptedRefusedAndReplayedAndTheOpenOperations) {
  // Before a login: the time and the capabilities, nothing else.
  SoapAnswer a;
  Soap(0, "<tds:GetSystemDateAndTime " + kDevice + "/>", a);
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_FALSE(a.Find("Year").empty());
  Soap(0, "<tds:GetCapabilities " + kDevice + "/>", a);
  EXPECT_EQ(a.status, 200) << a.text;
  // The same request without a login that succeeds further down with one, so the refusal is due to
  // the login alone.
  Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a);
  EXPECT_EQ(a.subcode(), "ter:NotAuthorized") << a.text;

  // The nonce is fixed here so that the second request can repeat the first; the first has to
  // succeed for the second to be a replay.
  const Token fixed{kUser, kPassword, "the-same-nonce", ""};
  Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a, fixed);
  EXPECT_EQ(a.status, 200) << a.text;
  Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a, fixed);
  EXPECT_EQ(a.subcode(), "ter:NotAuthorized") << "a replayed nonce: " << a.text;
  Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a, {kUser, "wrong", "", ""});
  EXPECT_EQ(a.subcode(), "ter:NotAuthorized");
  // The password is right, and the created time, years in the past, is what gets it refused.
  Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a,
       {kUser, kPassword, "", "2020-01-01T00:00:00Z"});
  EXPECT_EQ(a.subcode(), "ter:NotAuthorized") << "a stale token";

  // The outside client: its digest login, and a wrong password refused.
  EXPECT_FALSE(NodeClient(gateway_->host(), kBasePort, {{{"name", "info"}}}).contains("error"));
  // HTTP digest on its own, as curl sends it.
  const std::string body = Envelope("<tds:GetHostname " + kDevice + "/>");
  const std::string url =
      "http://" + gateway_->host() + ":" + std::to_string(kBasePort) + "/onvif/device_service";
  // The envelope carries no token, so the HTTP login is the only one. curl first asks without it,
  // takes the nonce from the 401 and sends the request again. The body stands in single quotes and
  // so must not contain any.
  const auto digest =
      RunCommand("curl -s --digest -u " + std::string(kUser) + ":" + kPassword +
                 " -H 'Content-Type: application/soap+xml' -d '" + body + "' " + url);
  EXPECT_NE(digest.text.find("<tt:Name>cam0</tt:Name>"), std::string::npos) << digest.text;
  EXPECT_TRUE(
      NodeClient(gateway_->host(), kBasePort, {{{"name", "info"}}}, "wrong").contains("error"));
  // Failure after failure from one address: then even the right login
  // waits, unchecked, on every camera of the gateway.
  for (int i = 0; i < 6; ++i)
    Soap(0, "<tds:GetDeviceInformation " + kDevice + "/>", a, {kUser, "wrong", "", ""});
  // The failures went to camera 0 and this goes to camera 1 with the right password, so the
  // refusal shows that the count belongs to the address and is shared by the cameras.
  Soap(1, "<tds:GetDeviceInformation " + kDevice + "/>", a, Login());
  // 429 tells this apart from a wrong password, which has the same subcode with another status.
  EXPECT_EQ(a.status, 429) << a.text;
  EXPECT_EQ(a.subcode(), "ter:NotAuthorized");
  // No password in the log.
  EXPECT_EQ(gateway_->Log().find(kPassword), std::string::npos);
  // This looks for the refused password, so the gateway's own log messages may not use the word
  // either.
  EXPECT_EQ(gateway_->Log().find("wrong"), std::string::npos);
}

TEST_F(OnvifProgram, BadInputGetsAFaultAndNeverReachesTheCamera) {
  for (int i = 0; i < 2; ++i) cameras_->server(i).ClearRecords();
  // 200 levels, far beyond the 40 that the parser already refuses under its default limits. The
  // tags are balanced, so depth is the only thing wrong with it.
  std::string deep = "<tds:GetDeviceInformation " + kDevice + ">";
  for (int i = 0; i < 200; ++i) deep += "<x>";
  for (int i = 0; i < 200; ++i) deep += "</x>";
  deep += "</tds:GetDeviceInformation>";
  // Each case brings its own login or none, so that the fault it gets is the one it is named for.
  // Subcode and status are both given because neither decides the other: ter:WellFormed comes with
  // 400, and ter:InvalidArgs with 413 for a body that is too large.
  struct Case {
    const char* what;
    std::string body;  // posted as it is
    const char* subcode;
    int status;
  } cases[] = {
      {"not XML", "<s:Envelope><unclosed", "ter:WellFormed", 400},
      {"not SOAP", "<html/>", "ter:WellFormed", 400},
      {"an unknown operation", Envelope("<tds:FormatDisk " + kDevice + "/>", Login()),
       "ter:ActionNotSupported", 500},
      {"an unknown service", Envelope("<x:GetProfiles xmlns:x=\"urn:nothing\"/>", Login()),
       "ter:ActionNotSupported", 500},
      {"too deep", Envelope(deep, Login()), "ter:WellFormed", 400},
      {"too large",
       Envelope("<tds:GetScopes " + kDevice + ">" + std::string(200000, 'a') + "</tds:GetScopes>",
                Login()),
       "ter:InvalidArgs", 413},
      {"no login for a move",
       Envelope(
           "<tptz:ContinuousMove xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:ProfileToken>mpeg4</tptz:ProfileToken>"
           "<tptz:Velocity><tt:PanTilt xmlns:tt=\"http://www.onvif.org/ver10/schema\" x=\"1\" y=\"0\"/></tptz:Velocity></tptz:ContinuousMove>"),
       "ter:NotAuthorized", 401},
      {"a velocity out of range",
       Envelope(
           "<tptz:ContinuousMove xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:ProfileToken>mpeg4</tptz:ProfileToken>"
           "<tptz:Velocity><tt:PanTilt xmlns:tt=\"http://www.onvif.org/ver10/schema\" x=\"7\" y=\"0\"/></tptz:Velocity></tptz:ContinuousMove>",
           Login()),
       "ter:InvalidArgVal", 400},
      {"an unknown profile",
       Envelope("<trt:GetStreamUri " + kMedia +
                    "><trt:ProfileToken>nope</trt:ProfileToken></trt:GetStreamUri>",
                Login()),
       "ter:InvalidArgVal", 400},
      {"a frame rate outside the options",
       Envelope(
           "<trt:SetVideoEncoderConfiguration " + kMedia +
               "><trt:Configuration token=\"venc_mpeg4\">"
               "<tt:RateControl xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:FrameRateLimit>99</tt:FrameRateLimit></tt:RateControl>"
               "</trt:Configuration></trt:SetVideoEncoderConfiguration>",
           Login()),
       "ter:InvalidArgVal", 400},
      {"a resolution not offered",
       Envelope(
           "<trt:SetVideoEncoderConfiguration " + kMedia +
               "><trt:Configuration token=\"venc_mpeg4\">"
               "<tt:Resolution xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
               "</trt:Configuration></trt:SetVideoEncoderConfiguration>",
           Login()),
       "ter:InvalidArgVal", 400},
      {"a reboot", Envelope("<tds:SystemReboot " + kDevice + "/>", Login()),
       "ter:ActionNotSupported", 500},
  };
  for (const auto& c : cases) {
    SoapAnswer a;
    // Post is used directly because Soap would wrap the text in an envelope, and the first two
    // cases must arrive as they are. Media and PTZ operations go to the device path too and still
    // get faults about their values, so the operation's namespace picks the service, not the path.
    Post(gateway_->host(), kBasePort, "/onvif/device_service", c.body, a);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.text;
    EXPECT_EQ(a.subcode(), c.subcode) << c.what << ": " << a.text;
  }
  // The camera heard no PTZ request and no change (checking a value against
  // the options may read a setting); vsgate still serves.
  EXPECT_TRUE(cameras_->server(0).records(emulator::Channel::ptz).empty());
  // Reads are allowed here; a command that changes a setting is recognised by the word set between
  // spaces. Only camera 0 is looked at, as the cases were posted to its port.
  for (const auto& r : cameras_->server(0).records(emulator::Channel::command))
    EXPECT_EQ(r.text.find(" set "), std::string::npos) << r.text;
  SoapAnswer a;
  // The single request without a login has not locked this address out: the right login is still
  // taken.
  Soap(0, "<tds:GetHostname " + kDevice + "/>", a, Login());
  EXPECT_EQ(a.Find("Name"), "cam0") << a.text;
}

TEST_F(OnvifProgram, EncoderSettingsWithinTheOptionsReachTheCamera) {
  SoapAnswer a;
  // The options are asked for first: 720x576 is offered, whereas the 1920x1080 of the bad input
  // test is not.
  Soap(
      0,
      "<trt:GetVideoEncoderConfigurationOptions " + kMedia +
          "><trt:ConfigurationToken>venc_mpeg4</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>",
      a, Login(), "/onvif/media_service");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_NE(a.text.find("<tt:Width>720</tt:Width><tt:Height>576</tt:Height>"), std::string::npos)
      << a.text;
  // Only the rate control is sent; the configuration's token says which stream it is for.
  Soap(
      0,
      "<trt:SetVideoEncoderConfiguration " + kMedia +
          "><trt:Configuration token=\"venc_mpeg4\">"
          "<tt:RateControl xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:FrameRateLimit>12</tt:FrameRateLimit>"
          "<tt:BitrateLimit>600</tt:BitrateLimit></tt:RateControl></trt:Configuration></trt:SetVideoEncoderConfiguration>",
      a, Login(), "/onvif/media_service");
  ASSERT_EQ(a.status, 200) << a.text;
  // Asked of the simulated camera itself, so this shows that the value arrived and was not just
  // remembered by the gateway.
  EXPECT_EQ(cameras_->server(0).setting("video.framerate"), "12");
  // The settings are read back through the gateway because an accepted request need not be applied
  // to the letter.
  Soap(
      0,
      "<trt:GetVideoEncoderConfiguration " + kMedia +
          "><trt:ConfigurationToken>venc_mpeg4</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>",
      a, Login(), "/onvif/media_service");
  EXPECT_EQ(a.Find("FrameRateLimit"), "12") << a.text;
  // A bitrate between two of the camera's steps is accepted and rounded down, so 600 was answered
  // with 200 above but reads back as 512.
  EXPECT_EQ(a.Find("BitrateLimit"), "512")
      << "the largest of the camera's rates within 600: " << a.text;
}

}  // namespace
}  // namespace kit::gateway::onvif::test
