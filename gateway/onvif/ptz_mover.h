#pragma once
// Continuous PTZ moves as the device knows them: a move request sent again
// at the camera's pace (ptz.repeat_ms) until Stop, a new move or the move's
// time-out, then the stop request. One thread ("onvif-ptz") for every
// camera; the hub's Ptz call only queues the request for the control's own
// PTZ worker, so a send never waits on the network.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "camera/camera_hub.h"
#include "onvif/onvif_settings.h"

namespace kit::gateway::onvif {

class PtzMover {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PtzMover(CameraHub& hub);
  ~PtzMover();  // stops the thread; moves still running end with their stop request

  // Starts (or replaces) the camera's move; throws FaultError when the
  // camera refuses the first request.
  void Move(const std::string& camera, const PtzRequests& ptz, const std::string& request,
            std::chrono::milliseconds timeout);
  // Ends the camera's move now with its stop request (sent even when none runs).
  void Stop(const std::string& camera, const PtzRequests& ptz);
  bool moving(const std::string& camera) const;
  std::uint64_t requests_sent() const;

 private:
  struct Motion {
    std::string request;
    std::string stop;
    std::chrono::milliseconds pace;
    Clock::time_point next;
    Clock::time_point until;
  };
  void Run();
  void Send(const std::string& camera, const std::string& request);

  CameraHub& hub_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Motion> motions_;
  bool stopping_ = false;
  std::uint64_t sent_ = 0;
  std::thread thread_;
};

}  // namespace kit::gateway::onvif
