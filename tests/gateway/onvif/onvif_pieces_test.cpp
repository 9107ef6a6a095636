// The ONVIF part's pieces on their own: SOAP parsing within its limits,
// the two logins, durations, discovery's probe matching and the events'
// property changes.
#include <gtest/gtest.h>

#include <thread>

#include "core/utc_time.h"
#include "onvif/credentials.h"
#include "onvif/device_context.h"
#include "onvif/discovery.h"
#include "onvif/event_broker.h"
#include "onvif/soap.h"
#include "onvif/xsd_time.h"
#include "soap_client.h"

namespace kit::gateway::onvif {
namespace {

using namespace std::chrono_literals;
using test::Envelope;
using test::Token;

// Nested(2) gives "<a><a></a></a>". The levels come on top of those of the envelope and the
// operation around them, so the depth the parser meets is greater than the number passed.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<a>";
    close += "</a>";
  }
  return open + close;
}

TEST(OnvifSoap, RequestsWithinTheLimitsAndFaultsForTheRest) {
  const std::string device = "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
  // An empty fault means that the request has to parse. The two nested cases, 20 and 40 levels,
  // lie on either side of the default depth limit, and 70000 characters go past the default size
  // limit.
  struct Case {
    const char* what;
    std::string text;
    std::optional<FaultKind> fault;
  } cases[] = {
      {"an operation", Envelope("<tds:GetScopes " + device + "/>"), std::nullopt},
      {"not XML", "<s:Envelope", FaultKind::WellFormed},
      {"empty", "", FaultKind::WellFormed},
      {"SOAP 1.1",
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><x/></e:Body></e:Envelope>",
       FaultKind::WellFormed},
      {"no operation", Envelope(""), FaultKind::WellFormed},
      {"too deep", Envelope("<tds:GetScopes " + device + ">" + Nested(40) + "</tds:GetScopes>"),
       FaultKind::WellFormed},
      {"deep but within",
       Envelope("<tds:GetScopes " + device + ">" + Nested(20) + "</tds:GetScopes>"), std::nullopt},
      {"too large",
       Envelope("<tds:GetScopes " + device + ">" + std::string(70000, 'x') + "</tds:GetScopes>"),
       FaultKind::TooLarge},
  };
  for (const auto& c : cases) {
    SoapRequest request;
    const auto fault = ParseRequest(c.text, SoapLimits{}, request);
    // Comparing presence first, and ending the test on a mismatch, keeps *c.fault below from
    // reading an empty optional.
    ASSERT_EQ(fault.has_value(), c.fault.has_value())
        << c.what << ": " << (fault ? fault->reason : "");
    if (fault) {
      EXPECT_EQ(fault->kind, *c.fault) << c.what;
    }
  }
  SoapRequest request;
  // ParseRequest returns the fault, so an empty result is the success; {} stands for the default
  // limits.
  ASSERT_FALSE(ParseRequest(Envelope("<tds:GetScopes " + device + "/>"), {}, request));
  // The prefix is resolved, not kept: tds:GetScopes becomes the bare name and the namespace that
  // tds is bound to, so a client may choose any prefix.
  EXPECT_EQ(request.name, "GetScopes");
  EXPECT_EQ(request.ns, "http://www.onvif.org/ver10/device/wsdl");
  // A DTD's entities are never expanded: a file or a billion laughs stay text.
  SoapRequest entity;
  ASSERT_FALSE(ParseRequest("<!DOCTYPE s:Envelope [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" +
                                Envelope("<tds:GetScopes " + device + ">&xxe;</tds:GetScopes>"),
                            {}, entity));
  // The declaration itself causes no fault; the reference stays in the operation's text as the
  // five characters that were sent.
  EXPECT_STREQ(entity.operation.child_value(), "&xxe;");
}

TEST(OnvifSoap, AFaultCarriesItsSubcodesAndEscapesItsReason) {
  // The one kind NoProfile has to yield three codes, from the general s:Sender down to
  // ter:NoProfile. The reason carries quotes and angle brackets, which would break the reply's XML
  // if they went in unescaped.
  const std::string text = FaultReply({FaultKind::NoProfile, "no profile \"<x>\""}).Text();
  EXPECT_NE(text.find("<s:Value>s:Sender</s:Value>"), std::string::npos) << text;
  EXPECT_NE(text.find("<s:Value>ter:InvalidArgVal</s:Value>"), std::string::npos) << text;
  EXPECT_NE(text.find("<s:Value>ter:NoProfile</s:Value>"), std::string::npos) << text;
  EXPECT_NE(text.find("&lt;x&gt;"), std::string::npos) << text;
  EXPECT_EQ(FaultHttpStatus(FaultKind::NotAuthorized), 401);
  EXPECT_EQ(FaultHttpStatus(FaultKind::ActionNotSupported), 500);
}

// The caller owns doc because the returned node is only a handle into it and must not outlive it.
// The node is the root's first child, whatever that is, so the envelope has to begin with its
// header.
pugi::xml_node HeaderOf(pugi::xml_document& doc, const std::string& envelope) {
  doc.load_string(envelope.c_str());
  return doc.document_element().first_child();
}

TEST(OnvifCredentials, UsernameTokensAcceptedRefusedStaleAndReplayed) {
  // The window of 300 s decides the dated cases: ten minutes is 600 s and falls outside it in
  // either direction, one minute is 60 s and falls inside.
  Credentials credentials(300s);
  credentials.SetUsers({{"onv", "secret1"}});
  // One reading of the clock serves every case, so the repeated token has exactly the created time
  // of the first.
  const auto now = Credentials::Clock::now();
  const std::string body = "<x/>";
  struct Case {
    const char* what;
    Token token;
    Proof proof;
  } cases[] = {
      {"right", {"onv", "secret1", "nonce-1", UtcTimeText(now)}, Proof::Accepted},
      {"the same token again", {"onv", "secret1", "nonce-1", UtcTimeText(now)}, Proof::Replayed},
      {"the same nonce at another time, as libonvif sends it",
       {"onv", "secret1", "nonce-1", UtcTimeText(now - 1s)},
       Proof::Accepted},
      {"wrong password", {"onv", "secret2", "nonce-2", ""}, Proof::Refused},
      {"unknown user", {"someone", "secret1", "nonce-3", ""}, Proof::Refused},
      {"created ten minutes ago",
       {"onv", "secret1", "nonce-4", UtcTimeText(now - 10min)},
       Proof::Stale},
      {"created in ten minutes",
       {"onv", "secret1", "nonce-5", UtcTimeText(now + 10min)},
       Proof::Stale},
      {"created a minute ago",
       {"onv", "secret1", "nonce-6", UtcTimeText(now - 1min)},
       Proof::Accepted},
      {"no token", {}, Proof::Absent},
  };
  // The cases share one Credentials and depend on their order: the second is a replay only because
  // the first was accepted before it. The third shows that the nonce alone does not make a replay,
  // since nonce-1 with a created time one second earlier is accepted.
  for (const auto& c : cases) {
    pugi::xml_document doc;
    std::string user;
    EXPECT_EQ(credentials.CheckUsernameToken(HeaderOf(doc, Envelope(body, c.token)), now, user),
              c.proof)
        << c.what;
  }
  // A password sent in the clear is refused, even the right one.
  pugi::xml_document doc;
  std::string clear = Envelope(body, {"onv", "secret1", "nonce-7", ""});
  const size_t digest = clear.find("#PasswordDigest");
  // 15 is the length of "#PasswordDigest", so the whole type name is swapped and the text around
  // it stays as it was.
  clear.replace(digest, 15, "#PasswordText");
  std::string user;
  EXPECT_EQ(credentials.CheckUsernameToken(HeaderOf(doc, clear), now, user), Proof::Refused);
}

// Answers a challenge as an HTTP client does for MD5 with qop=auth. The realm vsgate and the
// method POST are built into the hashes, so the check has to be made for POST too. A wrong
// password changes only the response field.
std::string DigestAnswer(const std::string& challenge, const std::string& user,
                         const std::string& password, const std::string& uri) {
  // 7 is the length of nonce=" with its quote, so the text taken runs from there to the closing
  // quote. The challenge must contain a nonce.
  const size_t at = challenge.find("nonce=\"") + 7;
  const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
  const std::string ha1 = Md5Hex(user + ":vsgate:" + password);
  const std::string ha2 = Md5Hex("POST:" + uri);
  // The count 00000001 and the client nonce abc are hashed here and sent again in the header
  // below; the two places must agree or the response cannot be verified.
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:abc:auth:" + ha2);
  return "Digest username=\"" + user + "\", realm=\"vsgate\", nonce=\"" + nonce + "\", uri=\"" +
         uri + "\", qop=auth, nc=00000001, cnonce=\"abc\", response=\"" + response + "\"";
}

TEST(OnvifCredentials, HttpDigestWithItsOwnNonces) {
  Credentials credentials(300s);
  credentials.SetUsers({{"onv", "secret1"}});
  const auto now = Credentials::Clock::now();
  const std::string challenge = credentials.DigestChallenge(now);
  std::string user;
  const std::string uri = "/onvif/device_service";
  EXPECT_EQ(
      credentials.CheckHttp(DigestAnswer(challenge, "onv", "secret1", uri), "POST", now, user),
      Proof::Accepted);
  EXPECT_EQ(credentials.CheckHttp(DigestAnswer(challenge, "onv", "nope", uri), "POST", now, user),
            Proof::Refused);
  // The same correct answer is now too old: the time is passed in, so ten minutes go by without
  // waiting. Stale is kept apart from Refused, as the password was right.
  EXPECT_EQ(credentials.CheckHttp(DigestAnswer(challenge, "onv", "secret1", uri), "POST",
                                  now + 10min, user),
            Proof::Stale);
  // A nonce this process did not make is not taken.
  Credentials other(300s);
  // User and password are the same as above, which leaves the nonce as the only reason to refuse.
  other.SetUsers({{"onv", "secret1"}});
  EXPECT_EQ(other.CheckHttp(DigestAnswer(challenge, "onv", "secret1", uri), "POST", now, user),
            Proof::Refused);
  // A header of another scheme counts as no digest login at all, not as a failed one.
  EXPECT_EQ(credentials.CheckHttp("Basic b252OnNlY3JldDE=", "POST", now, user), Proof::Absent);
}

TEST(OnvifTime, DurationsAndTerminationTimes) {
  // P1DT1H is 24 + 1 hours, 25 * 3600 * 1000 = 90000000 ms, and PT1M30.5S is 60 + 30.5 s. The
  // refused ones are a PT with nothing after it, a number without P, a negative duration, an
  // unknown unit, and hours without the T that must come before them.
  struct Case {
    const char* text;
    std::optional<long long> ms;
  } cases[] = {
      {"PT10S", 10000},        {"PT1M30.5S", 90500},   {"P1DT1H", 90000000},
      {"PT0.2S", 200},         {"PT", std::nullopt},   {"10", std::nullopt},
      {"-PT1S", std::nullopt}, {"PT1X", std::nullopt}, {"P1H", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = ParseDuration(c.text);
    ASSERT_EQ(d.has_value(), c.ms.has_value()) << c.text;
    if (d) {
      EXPECT_EQ(d->count(), *c.ms) << c.text;
    }
  }
  // 1800000000 is 2027-01-15T08:00:00Z, the same moment as the absolute time parsed below.
  const auto now = std::chrono::system_clock::from_time_t(1800000000);
  // A termination time comes in two forms: a duration, counted from now, or an absolute time,
  // which stands by itself.
  EXPECT_EQ(ParseTerminationTime("PT60S", now), now + 60s);
  EXPECT_EQ(ParseTerminationTime("2027-01-15T08:00:00Z", now),
            std::chrono::system_clock::from_time_t(1800000000));
  // 09:00 at +01:00 is 08:00 UTC, and the quarter second is dropped: the result is the whole
  // second.
  EXPECT_EQ(ParseIsoTime("2027-01-15T09:00:00.250+01:00"),
            std::chrono::system_clock::from_time_t(1800000000));
  EXPECT_FALSE(ParseTerminationTime("soon", now));
}

TEST(OnvifDiscovery, ProbesByTypeAndScope) {
  const std::vector<std::string> scopes = {"onvif://www.onvif.org/Profile/Streaming",
                                           "onvif://www.onvif.org/name/door"};
  // Empty types still send an empty Types element, while an empty scope leaves the Scopes element
  // out; neither narrows the probe, so a camera answers both.
  auto probe = [](const std::string& types, const std::string& wanted) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Header><a:MessageID>urn:uuid:1</a:MessageID></s:Header>"
           "<s:Body><d:Probe><d:Types>" +
           types + "</d:Types>" + (wanted.empty() ? "" : "<d:Scopes>" + wanted + "</d:Scopes>") +
           "</d:Probe></s:Body></s:Envelope>";
  };
  // A scope matches by whole path segments: .../name covers .../name/door, but .../name/do stops
  // in the middle of a segment and does not. The type has to match as well, so dn:Printer gets no
  // answer.
  struct Case {
    const char* types;
    const char* scopes;
    bool wanted;
  } cases[] = {
      {"dn:NetworkVideoTransmitter", "", true},
      {"tds:Device", "", true},
      {"", "", true},
      {"dn:Printer", "", false},
      {"tds:Device", "onvif://www.onvif.org/name/door", true},
      {"tds:Device", "onvif://www.onvif.org/name", true},
      {"tds:Device", "onvif://www.onvif.org/name/do", false},
      {"tds:Device", "onvif://www.onvif.org/name/yard", false},
  };
  for (const auto& c : cases) {
    std::string id;
    EXPECT_EQ(ProbeWants(probe(c.types, c.scopes), scopes, id), c.wanted)
        << c.types << " " << c.scopes;
    // The answer to a probe has to name the message it relates to, so a match must also hand back
    // the probe's MessageID.
    if (c.wanted) {
      EXPECT_EQ(id, "urn:uuid:1");
    }
  }
  std::string id;
  // Anything on the network can send to the discovery group, so text that is not XML is simply not
  // a match.
  EXPECT_FALSE(ProbeWants("garbage", scopes, id));
}

TEST(OnvifDiscovery, AnIdentityPerCameraThatStays) {
  EXPECT_EQ(CameraUuid("door", "00-0A-0B-0C-0D-0E"), CameraUuid("door", "00-0A-0B-0C-0D-0E"));
  // Name and MAC both go into the identity: changing either one gives another device, and the same
  // pair gives the same one again.
  EXPECT_NE(CameraUuid("door", "00-0A-0B-0C-0D-0E"), CameraUuid("yard", "00-0A-0B-0C-0D-0E"));
  EXPECT_NE(CameraUuid("door", "00-0A-0B-0C-0D-0E"), CameraUuid("door", "00-0A-0B-0C-0D-0F"));
  EXPECT_EQ(CameraUuid("door", "x").substr(0, 9), "urn:uuid:");
  // The first 9 characters are "urn:uuid:". Within the UUID the version digit follows 8 digits, a
  // dash, 4 digits and a dash, which is index 14.
  EXPECT_EQ(CameraUuid("door", "x")[9 + 14], '5');  // a name-based UUID
}

// A message without data gives an empty string, so a test fails on the comparison instead of
// reading past the end.
std::string DataOf(const EventMessage& m) { return m.data.empty() ? "" : m.data[0].second; }

TEST(OnvifEvents, MotionAndInputsAsPropertyChangesToMatchingSubscriptions) {
  // At most 4 subscriptions per camera; motion counts as over after 300 ms without a new motion
  // line.
  EventBroker broker(4, 300ms);
  const auto later = std::chrono::system_clock::now() + 60s;
  const std::string all = broker.Create("door", later, "");
  const std::string inputs = broker.Create("door", later, "tns1:Device//.");
  ASSERT_FALSE(all.empty());
  std::vector<EventMessage> got;
  auto termination = later;
  // The state first, as Initialized.
  ASSERT_TRUE(broker.Pull("door", all, 0ms, 10, got, termination));
  // Only motion has a state to report at first. An input has none until its first event line,
  // which is why the inputs subscription gets a single message in the whole test.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].operation, "Initialized");
  EXPECT_EQ(DataOf(got[0]), "false");
  got.clear();

  broker.OnEventLine("door", "MOTION 3");
  broker.OnEventLine("door", "MOTION 3");  // still on: no second change
  broker.OnEventLine("door", "GPIO 1 ON");
  ASSERT_TRUE(broker.Pull("door", all, 0ms, 10, got, termination));
  // Motion on is reported under two topics and the input under one, 2 + 1 = 3; the repeated motion
  // line adds nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].topic, "tns1:VideoSource/MotionAlarm");
  EXPECT_EQ(DataOf(got[0]), "true");
  EXPECT_EQ(got[1].topic, "tns1:RuleEngine/CellMotionDetector/Motion");
  EXPECT_EQ(got[1].source.back(), std::make_pair(std::string("Region"), std::string("3")));
  EXPECT_EQ(got[2].topic, "tns1:Device/Trigger/DigitalInput");
  got.clear();
  // The quiet time turns motion off; a pull waits for it.
  ASSERT_TRUE(broker.Pull("door", all, 2000ms, 1, got, termination));
  // The 300 ms quiet time ends well within the 2000 ms wait. The limit of one message takes just
  // the first of those that motion's end brings.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(DataOf(got[0]), "false");
  got.clear();
  // Each subscription keeps its own messages: what was pulled through the other one is still here,
  // less the motion topics that the filter leaves out.
  ASSERT_TRUE(broker.Pull("door", inputs, 0ms, 10, got, termination));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].topic, "tns1:Device/Trigger/DigitalInput");
  EXPECT_EQ(DataOf(got[0]), "true");
}

TEST(OnvifEvents, SubscriptionsEndAtTheirTerminationAndHaveALimit) {
  EventBroker broker(2, 1s);
  const auto now = std::chrono::system_clock::now();
  const std::string soon = broker.Create("door", now + 200ms, "");
  const std::string later = broker.Create("door", now + 60s, "");
  EXPECT_TRUE(broker.Create("door", now + 60s, "").empty());   // the camera's limit
  EXPECT_FALSE(broker.Create("yard", now + 60s, "").empty());  // another camera's own
  // 300 ms takes the first subscription past its 200 ms and leaves the others nearly a minute.
  std::this_thread::sleep_for(300ms);
  std::vector<EventMessage> got;
  auto termination = now;
  EXPECT_FALSE(broker.Pull("door", soon, 0ms, 10, got, termination));
  // The count covers all cameras and leaves out the ended one: one for door, one for yard.
  EXPECT_EQ(broker.subscriptions(), 2u);
  EXPECT_TRUE(broker.Renew("door", later, now + 120s));
  // Renewing comes first, because after this the id is no longer known and a pull with it fails as
  // it does for an ended one.
  EXPECT_TRUE(broker.Unsubscribe("door", later));
  EXPECT_FALSE(broker.Pull("door", later, 0ms, 10, got, termination));
  // An id that the broker never gave out cannot be renewed.
  EXPECT_FALSE(broker.Renew("door", "1-guess", now + 120s));
}

}  // namespace
}  // namespace kit::gateway::onvif
