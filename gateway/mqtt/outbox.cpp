/*
 * Passes messages to a Transport while the link is up and stores what must outlast an outage: the
 * latest retained value per topic, and a queue per key for the rest. A failed hand-over marks the
 * link down until the next LinkUp, which replays the retained values first and the queues after
 * them. One mutex covers all of this and stays held during Transport::Publish, so a transport must
 * not call back into the outbox from there.
 */
#include "mqtt/outbox.h"

#include <algorithm>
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

void Outbox::Keep(const std::string& key, const Message& message) {
  // A clear still waiting for this topic would wipe the new value.
  auto& waiting = queues_[key].waiting;
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                               [&](const Message& m) {
                                 return m.retain && m.payload.empty() && m.topic == message.topic;
                               }),
                waiting.end());
  // The index offered is the place a new entry is about to take. A known topic keeps its old
  // place: with a at 0 and b at 1, a new value for a overwrites 0 and the replay order stays a, b.
  const auto [it, fresh] = retained_index_.try_emplace(message.topic, retained_.size());
  if (fresh)
    retained_.push_back({key, message});
  else
    retained_[it->second] = {key, message};
}

void Outbox::Publish(const std::string& key, Message message) {
  std::lock_guard lock(mutex_);
  Queue& queue = queues_[key];
  if (message.retain) {
    Keep(key, message);
    Send(queue, message);  // or sent from retained_ on LinkUp
    return;
  }
  if (queue.waiting.empty() && Send(queue, message)) return;
  // With a limit of 2 and m1, m2 waiting, m3 pushes out m1. The limit must be at least 1, so that
  // there is a message to pop.
  if (queue.waiting.size() >= queue_limit_) {
    queue.waiting.pop_front();
    ++queue.counts.dropped;
  }
  queue.waiting.push_back(std::move(message));
}

void Outbox::Withdraw(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::vector<Message> clears;
  std::vector<Retained> kept;
  for (auto& r : retained_) {
    if (r.key == key)
      clears.push_back({r.message.topic, "", true});
    else
      kept.push_back(std::move(r));
  }
  retained_ = std::move(kept);
  // Removing entries shifts the positions of those behind them, so the index is rebuilt whole.
  retained_index_.clear();
  for (size_t i = 0; i < retained_.size(); ++i) retained_index_[retained_[i].message.topic] = i;
  // Clears go in the camera's queue: sent now while the link is up, else
  // after the retained values at the next LinkUp.
  Queue& queue = queues_[key];
  for (auto& m : clears) {
    if (queue.waiting.empty() && Send(queue, m)) continue;
    queue.waiting.push_back(std::move(m));
  }
}

void Outbox::LinkUp() {
  std::lock_guard lock(mutex_);
  up_ = true;
  // Replayed retained values are counted under the gateway's key, whichever camera they belong to.
  Queue& gateway = queues_[""];
  for (const auto& r : retained_)
    if (!Send(gateway, r.message)) return;
  for (auto& [key, queue] : queues_) {
    while (!queue.waiting.empty()) {
      // Popped only after a successful hand-over, so a message that fails stays at the front for
      // the next LinkUp.
      if (!Send(queue, queue.waiting.front())) return;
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
  const auto it = queues_.find(key);
  if (it == queues_.end()) return {};
  Counts c = it->second.counts;
  c.queued = it->second.waiting.size();
  return c;
}

}  // namespace kit::gateway::mqtt
