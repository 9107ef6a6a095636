#pragma once
// What the bridge hands to the broker, kept in order while the broker is
// away. Retained state (availability, owner, motion, snapshots, discovery...)
// is kept as the latest value per topic and sent again after every
// reconnect, because a broker that restarted has lost it. Other messages
// (events, errors, RS485 answers) wait in one bounded queue per camera while
// the link is down; when a queue is full its oldest message is dropped and
// counted. Publishing goes straight through while the link is up and the
// queue of that camera is empty, so order per camera is kept either way.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kit::gateway::mqtt {

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
  bool operator==(const Message&) const = default;
};

// The link under the outbox. Publish returns false when the message could not
// be handed over (the link went down).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool Publish(const Message& message) = 0;
};

class Outbox {
 public:
  Outbox(Transport& transport, size_t queue_limit);

  // `key` names the camera (or "" for the gateway) whose queue the message
  // waits in.
  void Publish(const std::string& key, Message message);
  // Clears every retained topic published under `key` (a camera that left):
  // an empty retained message for each, now or at the next LinkUp, and
  // nothing of them is published again.
  void Withdraw(const std::string& key);

  // The link is up: every retained value in first-publish order, then the
  // queued messages of each camera in order.
  void LinkUp();
  void LinkDown();

  struct Counts {
    uint64_t published = 0;  // handed to the link
    uint64_t dropped = 0;    // pushed out of a full queue
    size_t queued = 0;       // waiting now
  };
  Counts counts() const;
  Counts counts(const std::string& key) const;

 private:
  struct Queue {
    std::deque<Message> waiting;
    Counts counts;
  };
  bool Send(Queue& queue, const Message& message);            // under mutex_
  void Keep(const std::string& key, const Message& message);  // under mutex_

  Transport& transport_;
  const size_t queue_limit_;
  mutable std::mutex mutex_;
  bool up_ = false;
  std::map<std::string, Queue> queues_;
  struct Retained {
    std::string key;
    Message message;
  };
  std::vector<Retained> retained_;                // first-publish order
  std::map<std::string, size_t> retained_index_;  // topic -> position in retained_
};

}  // namespace kit::gateway::mqtt
