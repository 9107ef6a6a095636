#pragma once
// The cameras' events as ONVIF notifications, and the pull-point
// subscriptions that collect them. An event-channel line becomes a property
// change: "MOTION n" turns tns1:VideoSource/MotionAlarm (State) and
// tns1:RuleEngine/CellMotionDetector/Motion (IsMotion, region n) true, and
// motion_quiet_ms without another one turns them false; "GPIO n LEVEL"
// sets tns1:Device/Trigger/DigitalInput (LogicalState) of input n.
//
// A subscription lives until its termination time; an expired one is
// dropped the next time anything touches the broker, and costs nothing
// until then: no timer runs for it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_listener.h"
#include "camera/motion_state.h"

namespace kit::gateway::onvif {

struct EventMessage {
  std::string topic;  // "tns1:VideoSource/MotionAlarm"
  std::chrono::system_clock::time_point time;
  const char* operation = "Changed";  // "Initialized" for the state at a synchronization point
  std::vector<std::pair<std::string, std::string>> source;
  std::vector<std::pair<std::string, std::string>> data;
};

// The topics offered, for GetEventProperties: topic, its source items and
// its data item (names and XML types).
struct TopicRow {
  const char* topic;
  std::vector<std::pair<const char*, const char*>> source;
  std::pair<const char*, const char*> data;
};
const std::vector<TopicRow>& Topics();

class EventBroker : public CameraListener {
 public:
  using SystemClock = std::chrono::system_clock;
  EventBroker(int max_per_camera, std::chrono::milliseconds motion_quiet);
  ~EventBroker() override;

  // A new subscription's id; empty when the camera has max_per_camera.
  // `filter`: topic expressions ("tns1:VideoSource/MotionAlarm|tns1:Device//."), "" for all.
  std::string Create(const std::string& camera, SystemClock::time_point termination,
                     const std::string& filter);
  // False for an unknown or expired id.
  bool Renew(const std::string& camera, const std::string& id, SystemClock::time_point termination);
  bool Unsubscribe(const std::string& camera, const std::string& id);
  bool Synchronize(const std::string& camera, const std::string& id);
  // Waits up to `wait` for messages (at most `limit`); false for an unknown
  // or expired id. `termination` receives the subscription's.
  bool Pull(const std::string& camera, const std::string& id, std::chrono::milliseconds wait,
            size_t limit, std::vector<EventMessage>& out, SystemClock::time_point& termination);
  size_t subscriptions() const;
  std::uint64_t messages() const;

  void OnEventLine(const std::string& camera, const std::string& line) override;
  void OnCameraRemoved(const std::string& camera) override;

  // Ends waiting pulls (the part is stopping).
  void Close();

 private:
  struct Subscription {
    std::string filter;
    SystemClock::time_point termination;
    std::deque<EventMessage> queue;
  };
  struct CameraEvents {
    MotionState motion;
    int region = 0;
    std::map<int, bool> inputs;
    std::map<std::string, std::shared_ptr<Subscription>> subscriptions;
    explicit CameraEvents(std::chrono::milliseconds quiet) : motion(quiet) {}
  };
  CameraEvents& EventsOf(const std::string& camera);  // under mutex_
  void Publish(CameraEvents& events, EventMessage message);
  std::vector<EventMessage> State(const CameraEvents& events) const;
  void DropExpired(SystemClock::time_point now);
  std::shared_ptr<Subscription> Find(const std::string& camera, const std::string& id);
  void RunQuietTimer();

  const int max_per_camera_;
  const std::chrono::milliseconds quiet_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable motion_changed_;
  std::map<std::string, CameraEvents> cameras_;
  std::uint64_t next_id_ = 1;
  std::uint64_t messages_ = 0;
  bool closing_ = false;
  std::thread quiet_timer_;
};

}  // namespace kit::gateway::onvif
