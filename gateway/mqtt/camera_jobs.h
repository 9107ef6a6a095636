#pragma once
// Work that waits on a camera (settings, PTZ, RS485, snapshots) done off the
// broker's and the cameras' threads: a few worker threads, and each camera's
// jobs one at a time in the order they came, so that one slow camera holds up
// only itself. A camera's queue is bounded; a job beyond it is refused.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit::gateway::mqtt {

class CameraJobs {
 public:
  CameraJobs(size_t workers, size_t per_camera_limit);
  ~CameraJobs();  // Stop()
  CameraJobs(const CameraJobs&) = delete;
  CameraJobs& operator=(const CameraJobs&) = delete;

  // False when the camera's queue is full or the jobs are stopping.
  bool Post(const std::string& camera, std::function<void()> job);
  // Drops what waits, lets running jobs finish, joins the workers.
  void Stop();

 private:
  struct Lane {
    std::deque<std::function<void()>> waiting;
    bool running = false;
  };
  void Work();

  const size_t per_camera_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Lane> lanes_;
  std::deque<std::string> ready_;  // cameras with work and no running job
  std::vector<std::thread> workers_;
};

}  // namespace kit::gateway::mqtt
