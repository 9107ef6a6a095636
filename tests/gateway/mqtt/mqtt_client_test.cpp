// The broker link against a real mosquitto: credentials, both protocol
// versions, commands in, state back after the broker restarts, nothing lost
// at a clean stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "mosquitto_broker.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/outbox.h"

namespace kit::gateway::mqtt {
namespace {

using namespace std::chrono_literals;
using kit::test::MosquittoBroker;
using kit::test::Subscriber;

// Collects what the client's handlers report. Handlers fill the two lists while the test polls
// them, so both are used under the mutex; the counters are atomic and can be polled without it.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> log;
  std::atomic<int> ups{0}, downs{0};

  // Matches any part of a log line, whereas Received() below wants topic and payload to be equal.
  bool Logged(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  bool Received(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex);
    for (const auto& m : messages)
      if (m.first == topic && m.second == payload) return true;
    return false;
  }
};

// Polls every 10 ms until the condition holds. It is tried before the clock is looked at, so one
// that is already true passes without any delay.
template <class F>
bool Eventually(F&& condition, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own broker with no
// messages left over from another.
class MqttClientTest : public ::testing::Test {
 protected:
  void SetUp() override { broker_.Start(); }

  // The backoff is kept to fractions of a second so that several connection attempts fit into the
  // short waits of the tests.
  ClientOptions Options() {
    ClientOptions o;
    o.host = broker_.address();
    o.port = broker_.port();
    o.client_id = "client-test";
    o.user = broker_.user();
    o.password = broker_.password();
    o.keepalive_s = 5;
    o.backoff = {50ms, 200ms};
    return o;
  }
  // The handlers keep a reference to `r` and the outbox pointer, so both must outlive the client.
  // The tests declare them before it, and they are then destroyed after it.
  ClientHandlers Handlers(Recorder& r, Outbox* outbox = nullptr) {
    ClientHandlers h;
    // The counter goes up before the outbox hears of the link, so a test that sees the new count
    // cannot assume that the outbox has sent anything yet; it has to wait for the message itself.
    h.connected = [&r, outbox] {
      ++r.ups;
      if (outbox) outbox->LinkUp();
    };
    h.disconnected = [&r, outbox](const std::string&) {
      ++r.downs;
      if (outbox) outbox->LinkDown();
    };
    h.message = [&r](const std::string& t, const std::string& p) {
      std::lock_guard lock(r.mutex);
      r.messages.emplace_back(t, p);
    };
    h.log = [&r](const std::string& line) {
      std::lock_guard lock(r.mutex);
      r.log.push_back(line);
    };
    return h;
  }

  MosquittoBroker broker_;
};

TEST_F(MqttClientTest, PublishesAndReceivesCommandsWithEitherProtocol) {
  for (Protocol protocol : {Protocol::automatic, Protocol::v311}) {
    SCOPED_TRACE(protocol == Protocol::v311 ? "3.1.1" : "auto");
    Subscriber outside(broker_, "t/#");
    Recorder r;
    ClientOptions o = Options();
    o.protocol = protocol;
    MqttClient client(o, Handlers(r));
    client.SetSubscriptions({"t/+/cmd"});
    client.Start();
    ASSERT_TRUE(Eventually([&] { return client.connected(); }));
    // 4 and 5 are the protocol levels MQTT itself uses for 3.1.1 and 5.0. The automatic choice is
    // expected to end at 5 with this broker.
    EXPECT_EQ(client.protocol_version(), protocol == Protocol::v311 ? 4 : 5);
    // The length is given because the literal begins with a zero byte, at which a plain C string
    // would end and leave the payload empty.
    const std::string binary("\x00\xff\x01", 3);
    EXPECT_TRUE(client.Publish({"t/a/state", "online", true}));
    EXPECT_TRUE(client.Publish({"t/a/blob", binary, false}));
    ASSERT_TRUE(outside.WaitFor("t/a/state", "online", 5s));
    ASSERT_TRUE(outside.WaitFor("t/a/blob", binary, 5s));
    ASSERT_TRUE(kit::test::PublishOnce(broker_, "t/a/cmd", "left"));
    EXPECT_TRUE(Eventually([&] { return r.Received("t/a/cmd", "left"); }));
    client.Stop();
  }
}

TEST_F(MqttClientTest, AWrongPasswordIsRefusedAndRetriedWithoutConnecting) {
  Recorder r;
  ClientOptions o = Options();
  o.password = "wrong";
  MqttClient client(o, Handlers(r));
  client.Start();
  ASSERT_TRUE(Eventually([&] { return r.Logged("refused"); }));
  // Leaves time for further attempts after the first refusal, so the checks below cover the
  // retries as well.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(r.ups, 0);
  for (const auto& line : r.log)
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;  // no secret in the log
  client.Stop();
}

TEST_F(MqttClientTest, AfterABrokerRestartSubscriptionsAndRetainedStateComeBack) {
  Recorder r;
  MqttClient* link = nullptr;
  // Breaks a circle: the outbox needs a transport, the transport is the client, and the client's
  // handlers need the outbox. Forward holds the address of `link`, which is filled in once the
  // client exists. That has to happen before Start(), since a connection may make the outbox
  // publish through it.
  struct Forward : Transport {
    MqttClient** client;
    bool Publish(const Message& m) override { return (*client)->Publish(m); }
  } forward;
  forward.client = &link;
  Outbox outbox(forward, 1000);
  MqttClient client(Options(), Handlers(r, &outbox));
  link = &client;
  client.SetSubscriptions({"t/+/cmd"});
  client.Start();
  ASSERT_TRUE(Eventually([&] { return client.connected(); }));
  // The test publishes this once only. The restarted broker starts out empty, so the copy seen
  // after the restart must have been sent again through the outbox.
  outbox.Publish("a", {"t/a/availability", "online", true});

  broker_.Kill();  // a non-persistent broker: every retained message is gone
  // Seeing the loss first makes the second "up" below a real reconnect, and the client's count of
  // 2 connects at the end confirms that there was just one.
  ASSERT_TRUE(Eventually([&] { return r.downs == 1; }));
  broker_.Start();
  ASSERT_TRUE(Eventually([&] { return r.ups == 2; }, 15s));

  Subscriber outside(broker_, "t/#");
  EXPECT_TRUE(outside.WaitFor("t/a/availability", "online", 5s));  // republished after the restart
  ASSERT_TRUE(kit::test::PublishOnce(broker_, "t/b/cmd", "after"));
  EXPECT_TRUE(Eventually([&] { return r.Received("t/b/cmd", "after"); }));
  EXPECT_EQ(client.connects(), 2u);
  client.Stop();
}

TEST_F(MqttClientTest, AStopRightAfterPublishingStillDeliversEverything) {
  Subscriber outside(broker_, "burst/#");
  Recorder r;
  MqttClient client(Options(), Handlers(r));
  client.Start();
  ASSERT_TRUE(Eventually([&] { return client.connected(); }));
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(client.Publish({"burst/n", std::to_string(i), false}));
  // Called while messages may still be on their way; the client has up to 5 s to hand them over
  // before the link is closed.
  client.Stop(5s);
  // The last number, 499, is waited for before counting. A size of exactly 500 then rules out lost
  // and repeated messages, and the comparison by index checks their order.
  ASSERT_TRUE(outside.WaitFor("burst/n", std::to_string(kCount - 1), 5s));
  const auto got = outside.received();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i)].payload, std::to_string(i));
}

// The subscriber uses the same certificates through the broker object, so the message travels over
// TLS in both directions.
TEST(MqttClientTls, ConnectsWithTheCaAndAClientCertificateAndNotWithout) {
  MosquittoBroker broker({.address = "", .persistent = false, .tls = true});
  broker.Start();
  Subscriber outside(broker, "tls/#");
  ClientOptions o;
  o.host = broker.address();
  o.port = broker.port();
  o.client_id = "tls-test";
  o.user = broker.user();
  o.password = broker.password();
  o.ca_file = broker.certificates().ca_file;
  o.cert_file = broker.certificates().client_cert;
  o.key_file = broker.certificates().client_key;
  o.backoff = {50ms, 200ms};
  {
    MqttClient client(o, {});
    client.Start();
    ASSERT_TRUE(Eventually([&] { return client.connected(); }));
    EXPECT_TRUE(client.Publish({"tls/a", "sealed", false}));
    EXPECT_TRUE(outside.WaitFor("tls/a", "sealed", 5s));
    client.Stop();
  }
  // Without its certificate the broker does not let it in.
  o.cert_file.clear();
  // The CA file stays set, so the client can still verify the broker, and the missing client
  // certificate is the one difference from the connection that worked.
  o.key_file.clear();
  ClientHandlers quiet;
  quiet.log = [](const std::string&) {};
  MqttClient refused(o, quiet);
  refused.Start();
  // There is no event to wait for when nothing should happen; one second leaves room for several
  // attempts at this backoff.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(refused.connected());
  refused.Stop();
}

}  // namespace
}  // namespace kit::gateway::mqtt
