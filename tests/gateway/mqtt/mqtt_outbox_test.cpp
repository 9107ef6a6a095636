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
  outbox.Forget("a/motion");
  link.sent.clear();
  outbox.LinkUp();
  EXPECT_EQ(link.payloads(), (std::vector<std::string>{"online", "online"}));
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
