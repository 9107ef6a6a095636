// The services beyond media and PTZ, end to end: a motion alarm and an
// input raised on the simulated camera arriving in PullMessages, imaging
// settings changing the camera's own, and a serial command answered over
// the camera's RS485 bridge.
#include <gtest/gtest.h>

#include "onvif/credentials.h"
#include "onvif_fixture.h"

namespace kit::gateway::onvif::test {
namespace {

using namespace std::chrono_literals;

// These declarations are spliced into the start tag of an operation, because the envelope around
// the body declares no prefix but s.
const std::string kEvents = "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"";
const std::string kNotify = "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"";
const std::string kDeviceIo = "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"";

TEST_F(OnvifProgram, AMotionAlarmOfTheCameraArrivesInPullMessages) {
  auto& camera = cameras_->server(1);
  // Server 1 is the camera behind the gateway port kBasePort + 1. The alarm must wait until the
  // gateway listens for this camera's events, or it would have no connection to travel on.
  ASSERT_TRUE(camera.WaitForEventConnections(1, 10s));
  // NodeClient blocks while it collects events for 8000 ms, so the alarm has to come from a second
  // thread. The 1.5 s delay gives the client time to subscribe and read the initial state, and
  // still leaves over six seconds for the change to arrive.
  std::thread raise([&] {
    std::this_thread::sleep_for(1500ms);
    camera.SendEvent("MOTION 2\r\n");
  });
  const auto seen =
      NodeClient(gateway_->host(), kBasePort + 1, {{{"name", "events"}, {"ms", 8000}}});
  // The join comes before the first assertion that can leave the test, since destroying a thread
  // that is still joinable ends the whole process.
  raise.join();
  ASSERT_FALSE(seen.contains("error")) << seen.dump() << gateway_->Log();
  // The state first, then the change (the client reads the values as booleans).
  bool initial = false, alarm = false, cell = false;
  // The flags are gathered with "or", so neither the order of the messages nor further ones
  // matter. One MOTION line has to show up under both topics, the plain alarm and the cell motion
  // detector.
  for (const auto& e : seen["events"]) {
    initial |= e["operation"] == "Initialized" && e["value"] == false;
    if (e["operation"] != "Changed") continue;
    alarm |= e["topic"] == "tns1:VideoSource/MotionAlarm" && e["value"] == true;
    cell |= e["topic"] == "tns1:RuleEngine/CellMotionDetector/Motion" && e["value"] == true;
  }
  EXPECT_TRUE(initial) << seen.dump();
  EXPECT_TRUE(alarm) << seen.dump();
  EXPECT_TRUE(cell) << seen.dump();
}

TEST_F(OnvifProgram, SubscriptionsThroughTheirLifeAndAfterIt) {
  SoapAnswer a;
  // The filter lets through only topics below tns1:Device, and the subscription starts with a life
  // of just 2 s, so the steps up to the renewal have to follow quickly.
  Soap(
      0,
      "<tev:CreatePullPointSubscription " + kEvents + "><tev:Filter><wsnt:TopicExpression " +
          kNotify +
          " Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">tns1:Device//.</wsnt:TopicExpression></tev:Filter>"
          "<tev:InitialTerminationTime>PT2S</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
      a, Login(), "/onvif/events_service");
  ASSERT_EQ(a.status, 200) << a.text;
  const std::string address = a.Find("Address");
  const std::string path = address.substr(address.find("/onvif/"));
  ASSERT_TRUE(cameras_->server(0).WaitForEventConnections(1, 10s));
  // Input 1 going to state 1 is expected back as token di1 with LogicalState true.
  cameras_->server(0).SendEvent("GPIO 1 1\r\n");
  cameras_->server(0).SendEvent("MOTION 1\r\n");  // not asked for
  const std::string pull =
      "<tev:PullMessages " + kEvents +
      "><tev:Timeout>PT3S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>";
  Soap(0, pull, a, Login(), path);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_NE(a.text.find("tns1:Device/Trigger/DigitalInput"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("Name=\"InputToken\" Value=\"di1\""), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("Name=\"LogicalState\" Value=\"true\""), std::string::npos) << a.text;
  EXPECT_EQ(a.text.find("MotionAlarm"), std::string::npos) << a.text;
  // Renewed it lives on; unrenewed it ends by itself and is a fault then.
  Soap(0,
       "<wsnt:Renew " + kNotify + "><wsnt:TerminationTime>PT1S</wsnt:TerminationTime></wsnt:Renew>",
       a, Login(), path);
  ASSERT_EQ(a.status, 200) << a.text;
  // The renewal gave one second, so 1.5 s is past its end whatever was left of the first term.
  std::this_thread::sleep_for(1500ms);
  Soap(0, pull, a, Login(), path);
  EXPECT_EQ(a.subcode(), "ter:InvalidArgVal") << a.text;
  EXPECT_NE(a.text.find("ResourceUnknown"), std::string::npos) << a.text;
  // A guessed subscription of another camera's port is unknown there.
  Soap(1, pull, a, Login(), path);
  EXPECT_NE(a.text.find("ResourceUnknown"), std::string::npos) << a.text;
}

TEST_F(OnvifProgram, ImagingSettingsChangeTheCamerasOwn) {
  // The value is checked at both ends: in the simulated camera, which keeps its settings as text,
  // and in what the client reads back through the gateway as a number.
  const auto seen =
      NodeClient(gateway_->host(), kBasePort, {{{"name", "imaging"}, {"brightness", 77}}});
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(cameras_->server(0).setting("video.brightness"), "77");
  EXPECT_EQ(seen["after"]["brightness"], 77) << seen.dump();
  // Outside the type library's range: refused, and nothing written.
  SoapAnswer a;
  // Contrast 300 is out of range while Brightness 10 is a valid value. If the settings were
  // applied one by one, the brightness could become 10; that it is still 77 shows the request was
  // refused as a whole.
  Soap(
      0,
      "<timg:SetImagingSettings xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><timg:VideoSourceToken>vs0</timg:VideoSourceToken>"
      "<timg:ImagingSettings><tt:Contrast xmlns:tt=\"http://www.onvif.org/ver10/schema\">300</tt:Contrast>"
      "<tt:Brightness xmlns:tt=\"http://www.onvif.org/ver10/schema\">10</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>",
      a, Login(), "/onvif/imaging_service");
  EXPECT_EQ(a.subcode(), "ter:InvalidArgVal") << a.text;
  EXPECT_EQ(cameras_->server(0).setting("video.brightness"), "77");
  // The advertised contrast range is 0 to 255, the same limit that the 300 above overstepped.
  Soap(
      0,
      "<timg:GetOptions xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><timg:VideoSourceToken>vs0</timg:VideoSourceToken></timg:GetOptions>",
      a, Login(), "/onvif/imaging_service");
  EXPECT_NE(a.text.find("<tt:Contrast><tt:Min>0</tt:Min><tt:Max>255</tt:Max></tt:Contrast>"),
            std::string::npos)
      << a.text;
}

// Bytes are compared as strings of explicit length, because the inverted answer ends in a zero
// byte that would cut a plain literal short: 01 a2 ff comes back as fe 5d 00.
TEST_F(OnvifProgram, ASerialCommandIsAnsweredOverTheRs485Bridge) {
  // Sends the bytes as Base64 and returns the HTTP status with one text: the fault's subcode if
  // the status is not 200, otherwise the decoded answer. The extra argument is XML placed after
  // the serial data, here the time-out or nothing.
  auto command = [&](const std::string& bytes, const std::string& extra) {
    SoapAnswer a;
    Soap(
        0,
        "<tmd:SendReceiveSerialCommand " + kDeviceIo +
            "><tmd:Token>rs485</tmd:Token><tmd:SerialData><tt:Binary xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
            Base64Encode(bytes) + "</tt:Binary></tmd:SerialData>" + extra +
            "</tmd:SendReceiveSerialCommand>",
        a, Login(), "/onvif/deviceio_service");
    const std::string binary = a.Find("Binary");
    // An answer that is not valid Base64 becomes "?", so it cannot pass for the empty answer of a
    // silent device.
    return std::make_pair(a.status, a.status != 200  ? a.subcode()
                                    : binary.empty() ? std::string()
                                                     : Base64DecodeStrict(binary).value_or("?"));
  };
  // The simulated device answers each byte inverted.
  EXPECT_EQ(command(std::string("\x01\xa2\xff", 3), "<tmd:TimeOut>PT2S</tmd:TimeOut>"),
            std::make_pair(200, std::string("\xfe\x5d\x00", 3)));
  // A device that does not answer: an empty answer after the time-out.
  cameras_->server(0).SetRs485Model({[](const std::string&) { return std::string(); }, 20ms});
  // An empty answer returned at once would pass the comparison too, so the elapsed time is what
  // proves the wait. The bound is 450 ms for a time-out of 500 ms, which leaves some slack.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(command("\x10", "<tmd:TimeOut>PT0.5S</tmd:TimeOut>"),
            std::make_pair(200, std::string()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  // An hour's time-out and a command of 200 bytes are both refused. The device is still silent
  // here, so a request that got through would give an empty text and not the subcode.
  EXPECT_EQ(command("\x10", "<tmd:TimeOut>PT1H</tmd:TimeOut>").second, "ter:InvalidArgVal");
  EXPECT_EQ(command(std::string(200, 'x'), "").second, "ter:InvalidArgVal");
  SoapAnswer a;
  Soap(0, "<tmd:GetDigitalInputs " + kDeviceIo + "/>", a, Login(), "/onvif/deviceio_service");
  EXPECT_NE(a.text.find("token=\"di2\""), std::string::npos) << a.text;
}

}  // namespace
}  // namespace kit::gateway::onvif::test
