// The outbox keeps order per camera across broker outages, bounds what waits,
// and brings retained state back after a reconnect.
#include <gtest/gtest.h>

#include "mqtt/outbox.h"

namespace kit::gateway::mqtt {
namespace {

// The link under test: records what went out; can refuse from the n-th call.
struct RecordingTransport : Transport {
  std::vector<Message> sent;
  int refuse_after = -1;  // -1: never
  bool Publish(const Message& m) override {
    if (refuse_after == 0) return false;
    if (refuse_after > 0) --refuse_after;
    sent.push_back(m);
    return true;
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> p;
    for (const auto& m : sent) p.push_back(m.payload);
    return p;
  }
};

Message Event(const std::string& camera, const std::string& text) {
  return {camera + "/event", text, false};
}
Message State(const std::string& topic, const std::string& value) { return {topic, value, true}; }

TEST(MqttOutbox, EventsWaitWhileDownAndLeaveInOrder) {
  RecordingTransport link;
  Outbox outbox(link, 1000);
  outbox.Publish("a", Event("a", "a0"));  // not up yet: waits
  outbox.LinkUp();
  outbox.Publish("a", Event("a", "a1"));
  outbox.LinkDown();
  outbox.Publish("a", Event("a", "a2"));
  outbox.Publish("b", Event("b", "b0"));
  outbox.Publish("a", Event("a", "a3"));
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"a0", "a1"}));
  EXPECT_EQ(outbox.counts().queued, 3u);
  outbox.LinkUp();
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "b0"}));
  EXPECT_EQ(outbox.counts().queued, 0u);
  EXPECT_EQ(outbox.counts("a").published, 4u);
}

TEST(MqttOutbox, AFullQueueDropsItsOldestAndCountsPerCamera) {
  RecordingTransport link;
  Outbox outbox(link, 3);
  for (int i = 0; i < 5; ++i) outbox.Publish("a", Event("a", "a" + std::to_string(i)));
  outbox.Publish("b", Event("b", "b0"));
  EXPECT_EQ(outbox.counts("a").dropped, 2u);
  EXPECT_EQ(outbox.counts("b").dropped, 0u);  // one camera's burst costs no other camera
  outbox.LinkUp();
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"a2", "a3", "a4", "b0"}));
  EXPECT_EQ(outbox.counts().dropped, 2u);
}

TEST(MqttOutbox, RetainedStateIsSentAgainAfterEveryReconnectWithItsLatestValue) {
  RecordingTransport link;
  Outbox outbox(link, 10);
  outbox.LinkUp();
  outbox.Publish("", State("gw/status", "online"));
  outbox.Publish("a", State("a/availability", "online"));
  outbox.Publish("a", State("a/motion", "ON"));
  outbox.LinkDown();
  outbox.Publish("a", State("a/motion", "OFF"));  // changed while away: not queued twice
  outbox.Publish("a", Event("a", "e1"));
  link.sent.clear();
  outbox.LinkUp();
  ASSERT_EQ(link.sent.size(), 4u);
  EXPECT_EQ(link.sent[0].topic, "gw/status");  // first published, first again
  EXPECT_EQ(link.sent[2].topic, "a/motion");
  EXPECT_EQ(link.sent[2].payload, "OFF");
  EXPECT_TRUE(link.sent[2].retain);
  EXPECT_EQ(link.sent[3].payload, "e1");  // state first, then what happened meanwhile
}

// A camera that left has every retained topic it published cleared on the
// broker (discovery under another prefix too), at once or after the next
// reconnect, and none of them comes back; a camera that returns before the
// clear went out keeps its new value.
TEST(MqttOutbox, AWithdrawnCameraHasEveryRetainedTopicClearedOnce) {
  for (const bool up : {true, false}) {
    RecordingTransport link;
    Outbox outbox(link, 10);
    outbox.LinkUp();
    outbox.Publish("", State("gw/status", "online"));
    outbox.Publish("a", State("a/availability", "online"));
    outbox.Publish("a", State("ha/camera/a/config", "{}"));
    outbox.Publish("b", State("b/availability", "online"));
    outbox.Publish("c", State("c/owner", "gw"));
    if (!up) outbox.LinkDown();
    link.sent.clear();
    outbox.Withdraw("a");
    outbox.Withdraw("c");
    outbox.Publish("c", State("c/owner", "gw"));  // back before its clear went out
    if (!up) {
      EXPECT_TRUE(link.sent.empty()) << "sent while down";
      outbox.LinkUp();
    }
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& m : link.sent) {
      EXPECT_TRUE(m.retain) << m.topic;
      sent.emplace_back(m.topic, m.payload);
    }
    using Sent = std::vector<std::pair<std::string, std::string>>;
    if (up)
      EXPECT_EQ(sent, (Sent{{"a/availability", ""},
                            {"ha/camera/a/config", ""},
                            {"c/owner", ""},
                            {"c/owner", "gw"}}));
    else
      EXPECT_EQ(sent, (Sent{{"gw/status", "online"},
                            {"b/availability", "online"},
                            {"c/owner", "gw"},
                            {"a/availability", ""},
                            {"ha/camera/a/config", ""}}));
    link.sent.clear();
    outbox.LinkUp();
    EXPECT_EQ(link.payloads(), (std::vector<std::string>{"online", "online", "gw"})) << up;
  }
}

TEST(MqttOutbox, ALinkThatFailsMidwayKeepsTheRestInOrder) {
  RecordingTransport link;
  Outbox outbox(link, 10);
  for (int i = 0; i < 4; ++i) outbox.Publish("a", Event("a", "a" + std::to_string(i)));
  link.refuse_after = 2;
  outbox.LinkUp();
  outbox.Publish("a", Event("a", "a4"));  // the link is down again: queued behind a2
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"a0", "a1"}));
  link.refuse_after = -1;
  outbox.LinkUp();
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
}

}  // namespace
}  // namespace kit::gateway::mqtt
