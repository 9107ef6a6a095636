/*
 * Passes messages to the transport while the link is up and holds them while it is down. A failed
 * Send lowers up_, and only LinkUp raises it again, replaying retained values and then the queues.
 * mutex_ is held across Transport::Publish, so a transport must not call back into the outbox from
 * there.
 */
#include "mqtt/outbox.h"

#include <utility>

namespace kit::gateway::mqtt {

Outbox::Outbox(Transport& transport, size_t queue_limit)
    : transport_(transport), queue_limit_(queue_limit) {}

bool Outbox::Send(Queue& queue, const Message& message) {
  if (!up_) return false;
  if (!transport_.Publish(message)) {
    up_ = false;  // everything from here waits for LinkUp
    return false;
  }
  ++queue.counts.published;
  return true;
}

void Outbox::Keep(const Message& message) {
  // size() is the position push_back is about to fill; for a known topic try_emplace leaves the
  // stored position alone.
  const auto [it, fresh] = retained_index_.try_emplace(message.topic, retained_.size());
  if (fresh)
    retained_.push_back(message);
  else
    retained_[it->second].payload = message.payload;
}

void Outbox::Publish(const std::string& key, Message message) {
  std::lock_guard lock(mutex_);
  Queue& queue = queues_[key];
  if (message.retain) {
    // Stored before sending, so a failed Send loses nothing. "ON" then "OFF" while the link is
    // down replays only "OFF".
    Keep(message);
    Send(queue, message);  // or sent from retained_ on LinkUp
    return;
  }
  if (queue.waiting.empty() && Send(queue, message)) return;
  // With a limit of 2 and a, b waiting, c pushes out a and leaves b, c.
  if (queue.waiting.size() >= queue_limit_) {
    queue.waiting.pop_front();
    ++queue.counts.dropped;
  }
  queue.waiting.push_back(std::move(message));
}

void Outbox::Forget(const std::string& topic) {
  std::lock_guard lock(mutex_);
  const auto it = retained_index_.find(topic);
  if (it == retained_index_.end()) return;
  const size_t gone = it->second;
  retained_.erase(retained_.begin() + static_cast<std::ptrdiff_t>(gone));
  retained_index_.erase(it);
  // Closes the gap: with a=0, b=1, c=2, forgetting a gives b=0, c=1.
  for (auto& [name, position] : retained_index_)
    if (position > gone) --position;
}

void Outbox::LinkUp() {
  std::lock_guard lock(mutex_);
  up_ = true;
  // Replayed values count as published again, under the gateway's key.
  Queue& gateway = queues_[""];
  for (const auto& message : retained_)
    if (!Send(gateway, message)) return;
  for (auto& [key, queue] : queues_) {
    while (!queue.waiting.empty()) {
      if (!Send(queue, queue.waiting.front())) return;
      // Popped only after a successful Send, so a message that fails stays at the front for the
      // next LinkUp.
      queue.waiting.pop_front();
    }
  }
}

void Outbox::LinkDown() {
  std::lock_guard lock(mutex_);
  up_ = false;
}

Outbox::Counts Outbox::counts() const {
  std::lock_guard lock(mutex_);
  Counts total;
  for (const auto& [key, queue] : queues_) {
    total.published += queue.counts.published;
    total.dropped += queue.counts.dropped;
    total.queued += queue.waiting.size();
  }
  return total;
}

Outbox::Counts Outbox::counts(const std::string& key) const {
  std::lock_guard lock(mutex_);
  // find, unlike [], does not create a queue for an unknown key.
  const auto it = queues_.find(key);
  if (it == queues_.end()) return {};
  Counts c = it->second.counts;
  c.queued = it->second.waiting.size();
  return c;
}

}  // namespace kit::gateway::mqtt
