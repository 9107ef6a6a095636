/*
 * Turns the cameras' event lines into ONVIF messages and queues them for pull-point subscribers.
 * OnEventLine classifies a line, updates that camera's CameraEvents and calls Publish, which
 * copies the message into the queue of each subscription whose filter matches; Pull waits on
 * arrived_ and empties one queue. A separate thread, RunQuietTimer, publishes the end of motion
 * once a camera's deadline has passed. All of this state is guarded by mutex_, which the private
 * helpers expect their caller to hold.
 */
#include "onvif/event_broker.h"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "camera/event_line.h"
#include "onvif/credentials.h"

namespace kit::gateway::onvif {
namespace {

constexpr size_t kQueueLimit = 256;  // per subscription; the oldest go first
constexpr const char* kMotionAlarm = "tns1:VideoSource/MotionAlarm";
constexpr const char* kCellMotion = "tns1:RuleEngine/CellMotionDetector/Motion";
constexpr const char* kDigitalInput = "tns1:Device/Trigger/DigitalInput";

const char* Bool(bool value) { return value ? "true" : "false"; }

// A topic against one expression of a filter: the expression's topic, or
// one below it with "//." (ONVIF's "this and everything below").
bool Matches(const std::string& topic, const std::string& filter) {
  if (filter.empty()) return true;
  size_t start = 0;
  // The bound includes the end of the text: a filter without "|" is one expression, and after the
  // last one start becomes size + 1, which ends the loop.
  while (start <= filter.size()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    std::string expression = filter.substr(start, bar - start);
    // Blanks around an expression are trimmed, so "A | B" works like "A|B".
    while (!expression.empty() && std::isspace(static_cast<unsigned char>(expression.back())))
      expression.pop_back();
    while (!expression.empty() && std::isspace(static_cast<unsigned char>(expression.front())))
      expression.erase(0, 1);
    const bool below =
        expression.size() > 3 && expression.compare(expression.size() - 3, 3, "//.") == 0;
    if (below) expression.resize(expression.size() - 3);
    // The added slash stops a match in the middle of a name. "tns1:Device//." becomes
    // "tns1:Device" and matches "tns1:Device/Trigger/DigitalInput", while "tns1:Dev//." does not.
    if (topic == expression || (below && topic.rfind(expression + "/", 0) == 0)) return true;
    start = bar + 1;
  }
  return false;
}

}  // namespace

// Built once, on the first call. The item names here must stay equal to those in the messages
// built below, because clients read this list to interpret them.
const std::vector<TopicRow>& Topics() {
  static const std::vector<TopicRow> rows = {
      {kMotionAlarm, {{"Source", "tt:ReferenceToken"}}, {"State", "xsd:boolean"}},
      {kCellMotion,
       {{"VideoSourceConfigurationToken", "tt:ReferenceToken"},
        {"VideoAnalyticsConfigurationToken", "tt:ReferenceToken"},
        {"Rule", "xsd:string"},
        {"Region", "xsd:int"}},
       {"IsMotion", "xsd:boolean"}},
      {kDigitalInput, {{"InputToken", "tt:ReferenceToken"}}, {"LogicalState", "xsd:boolean"}},
  };
  return rows;
}

// quiet_timer_ is the last member declared, so the mutex, the conditions and the map exist before
// its thread starts using them. Keep it last.
EventBroker::EventBroker(int max_per_camera, std::chrono::milliseconds motion_quiet)
    : max_per_camera_(max_per_camera),
      quiet_(motion_quiet),
      quiet_timer_([this] { RunQuietTimer(); }) {}

// The thread must have ended before the members it uses are destroyed.
EventBroker::~EventBroker() {
  Close();
  quiet_timer_.join();
}

void EventBroker::Close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a waiter which has just found it false cannot miss the
    // notification. Nothing sets it back: later pulls return without waiting.
    closing_ = true;
  }
  arrived_.notify_all();
  motion_changed_.notify_all();
}

// Creates the camera's record on first use. The reference survives the insertion of other cameras,
// as std::map does not move its elements, but not OnCameraRemoved.
EventBroker::CameraEvents& EventBroker::EventsOf(const std::string& camera) {
  auto it = cameras_.find(camera);
  if (it == cameras_.end()) it = cameras_.emplace(camera, CameraEvents(quiet_)).first;
  return it->second;
}

void EventBroker::Publish(CameraEvents& events, EventMessage message) {
  // Counts each message once, however many subscriptions receive it, even none.
  ++messages_;
  for (auto& [id, s] : events.subscriptions) {
    if (!Matches(message.topic, s->filter)) continue;
    if (s->queue.size() >= kQueueLimit) s->queue.pop_front();
    s->queue.push_back(message);
  }
  // Pulls on all subscriptions share this condition, so all are woken and each checks its own
  // queue again.
  arrived_.notify_all();
}

// Gives the current values as "Initialized" messages, for a new subscription or a synchronization
// point. An input appears only after a GPIO line has named it, since its level is unknown until
// then.
std::vector<EventMessage> EventBroker::State(const CameraEvents& events) const {
  const auto now = SystemClock::now();
  const bool motion = events.motion.on();
  std::vector<EventMessage> state;
  state.push_back(
      {kMotionAlarm, now, "Initialized", {{"Source", "vs0"}}, {{"State", Bool(motion)}}});
  state.push_back({kCellMotion,
                   now,
                   "Initialized",
                   {{"VideoSourceConfigurationToken", "vsc0"},
                    {"VideoAnalyticsConfigurationToken", "analytics0"},
                    {"Rule", "MotionRule"},
                    {"Region", std::to_string(events.region)}},
                   {{"IsMotion", Bool(motion)}}});
  for (const auto& [input, on] : events.inputs)
    state.push_back({kDigitalInput,
                     now,
                     "Initialized",
                     {{"InputToken", "di" + std::to_string(input)}},
                     {{"LogicalState", Bool(on)}}});
  return state;
}

void EventBroker::OnEventLine(const std::string& camera, const std::string& line) {
  if (line.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const EventLine said = ClassifyEventLine(line);
  // Messages carry wall-clock time, while the motion deadline below runs on MotionState's own
  // clock.
  const auto now = SystemClock::now();
  std::lock_guard lock(mutex_);
  DropExpired(now);
  CameraEvents& events = EventsOf(camera);
  if (said.kind == "motion") {
    // Remembered because the message that ends motion comes from the timer, which has no line to
    // read the region from.
    if (said.number) events.region = *said.number;
    const bool turned_on = events.motion.Motion(MotionState::Clock::now());
    // Only the line that turns motion on is published; more of them while it is on add no
    // messages.
    if (turned_on) {
      Publish(events, {kMotionAlarm, now, "Changed", {{"Source", "vs0"}}, {{"State", "true"}}});
      Publish(events, {kCellMotion,
                       now,
                       "Changed",
                       {{"VideoSourceConfigurationToken", "vsc0"},
                        {"VideoAnalyticsConfigurationToken", "analytics0"},
                        {"Rule", "MotionRule"},
                        {"Region", std::to_string(events.region)}},
                       {{"IsMotion", "true"}}});
      // The timer may be sleeping without a deadline and has to learn of this one.
      motion_changed_.notify_all();
    }
    return;
  }
  if (said.kind == "gpio" && said.number) {
    const int number = *said.number;
    const bool on = said.level.value_or(true);  // a line without a level is an input that fired
    // Unlike motion, each GPIO line is published, even if the level is the same as before.
    events.inputs[number] = on;
    Publish(events, {kDigitalInput,
                     now,
                     "Changed",
                     {{"InputToken", "di" + std::to_string(number)}},
                     {{"LogicalState", Bool(on)}}});
  }
}

void EventBroker::OnCameraRemoved(const std::string& camera) {
  std::lock_guard lock(mutex_);
  // The camera's subscriptions go with it. A pull waiting on one of them wakes, finds it gone and
  // returns what its queue holds.
  cameras_.erase(camera);
  arrived_.notify_all();
}

void EventBroker::RunQuietTimer() {
  pthread_setname_np(pthread_self(), "onvif-events");
  std::unique_lock lock(mutex_);
  while (!closing_) {
    // The maximum stands for no deadline at all. With deadlines in 5 and 8 seconds, the thread
    // sleeps 5, publishes for the first camera, then goes round again for the other.
    auto next = MotionState::Clock::time_point::max();
    for (const auto& [name, e] : cameras_) next = std::min(next, e.motion.deadline());
    if (next == MotionState::Clock::time_point::max()) {
      motion_changed_.wait(lock);
      continue;
    }
    motion_changed_.wait_until(lock, next);
    const auto now = MotionState::Clock::now();
    const auto wall = SystemClock::now();
    for (auto& [name, e] : cameras_) {
      // The wait can also end early, through a notification or a spurious wakeup, so each camera
      // is asked whether its quiet time is really over.
      if (!e.motion.Quiet(now)) continue;
      Publish(e, {kMotionAlarm, wall, "Changed", {{"Source", "vs0"}}, {{"State", "false"}}});
      Publish(e, {kCellMotion,
                  wall,
                  "Changed",
                  {{"VideoSourceConfigurationToken", "vsc0"},
                   {"VideoAnalyticsConfigurationToken", "analytics0"},
                   {"Rule", "MotionRule"},
                   {"Region", std::to_string(e.region)}},
                  {{"IsMotion", "false"}}});
    }
  }
}

// A termination time equal to now already counts as expired. A pull that is waiting holds its own
// pointer, so erasing the entry does not destroy the queue under it.
void EventBroker::DropExpired(SystemClock::time_point now) {
  for (auto& [name, e] : cameras_)
    for (auto it = e.subscriptions.begin(); it != e.subscriptions.end();)
      it = it->second->termination <= now ? e.subscriptions.erase(it) : std::next(it);
}

std::shared_ptr<EventBroker::Subscription> EventBroker::Find(const std::string& camera,
                                                             const std::string& id) {
  // Expired subscriptions go first, so callers cannot tell an expired id from an unknown one.
  DropExpired(SystemClock::now());
  const auto c = cameras_.find(camera);
  if (c == cameras_.end()) return nullptr;
  const auto s = c->second.subscriptions.find(id);
  return s == c->second.subscriptions.end() ? nullptr : s->second;
}

std::string EventBroker::Create(const std::string& camera, SystemClock::time_point termination,
                                const std::string& filter) {
  std::lock_guard lock(mutex_);
  // Done before the count below, so that expired subscriptions do not use up the camera's limit.
  DropExpired(SystemClock::now());
  CameraEvents& events = EventsOf(camera);
  if (static_cast<int>(events.subscriptions.size()) >= max_per_camera_) return {};
  // A counter for order, random bytes so that one client cannot guess another's.
  const std::string id = std::to_string(next_id_++) + "-" + Md5Hex(RandomBytes(16)).substr(0, 12);
  auto s = std::make_shared<Subscription>();
  s->filter = filter;
  s->termination = termination;
  // The state is queued under the same lock that adds the subscription, so no change is lost
  // between the two, and the first pull can return at once with current values.
  for (auto& m : State(events))
    if (Matches(m.topic, filter)) s->queue.push_back(std::move(m));
  events.subscriptions[id] = s;
  return id;
}

bool EventBroker::Renew(const std::string& camera, const std::string& id,
                        SystemClock::time_point termination) {
  std::lock_guard lock(mutex_);
  const auto s = Find(camera, id);
  if (!s) return false;
  // The new time replaces the old one, whether later or earlier. An expired subscription cannot be
  // revived, as Find has already dropped it.
  s->termination = termination;
  return true;
}

bool EventBroker::Unsubscribe(const std::string& camera, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto s = Find(camera, id);
  if (!s) return false;
  // Find has just seen this camera under the same lock, so at() does not throw.
  cameras_.at(camera).subscriptions.erase(id);
  arrived_.notify_all();
  return true;
}

bool EventBroker::Synchronize(const std::string& camera, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto s = Find(camera, id);
  if (!s) return false;
  // The state goes behind whatever is already queued, so the client reads the older changes first
  // and the current values last.
  for (auto& m : State(cameras_.at(camera)))
    if (Matches(m.topic, s->filter)) s->queue.push_back(std::move(m));
  arrived_.notify_all();
  return true;
}

bool EventBroker::Pull(const std::string& camera, const std::string& id,
                       std::chrono::milliseconds wait, size_t limit, std::vector<EventMessage>& out,
                       SystemClock::time_point& termination) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Subscription> s = Find(camera, id);
  if (!s) return false;
  // A steady clock, so that setting the system time neither stretches nor cuts the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The subscription may be dropped while this waits (Unsubscribe, a
  // removed camera): `s` keeps its queue alive, and the wait ends.
  arrived_.wait_until(lock, deadline,
                      [&] { return closing_ || !s->queue.empty() || Find(camera, id) != s; });
  // What exceeds the limit stays for the next pull: of 150 messages with a limit of 100, the next
  // call gets 50. A wait that ran out leaves out empty and still returns true.
  while (!s->queue.empty() && out.size() < limit) {
    out.push_back(std::move(s->queue.front()));
    s->queue.pop_front();
  }
  termination = s->termination;
  return true;
}

// Drops nothing, so expired subscriptions are counted until another call clears them.
size_t EventBroker::subscriptions() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [name, e] : cameras_) n += e.subscriptions.size();
  return n;
}

std::uint64_t EventBroker::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace kit::gateway::onvif
