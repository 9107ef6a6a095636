/*
 * Moves each camera's name from Post to a worker through ready_, where it stands at most once.
 * Post adds it when an idle lane gets its first job; Work takes it out and puts it back at the end
 * if more jobs wait, so busy cameras take turns. The lanes and ready_ are shared under mutex_,
 * which is released while a job runs.
 */
#include "mqtt/camera_jobs.h"

#include "kernel/thread_name.h"

namespace kit::gateway::mqtt {

CameraJobs::CameraJobs(size_t workers, size_t per_camera_limit)
    : per_camera_limit_(per_camera_limit) {
  for (size_t i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      kit::platform::NameThisThread("mqtt/jobs");
      Work();
    });
}

CameraJobs::~CameraJobs() { Stop(); }

bool CameraJobs::Post(const std::string& camera, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    Lane& lane = lanes_[camera];
    if (lane.waiting.size() >= per_camera_limit_) return false;
    lane.waiting.push_back(std::move(job));
    if (!lane.running && lane.waiting.size() == 1) ready_.push_back(camera);
  }
  wake_.notify_one();
  return true;
}

void CameraJobs::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    lanes_.clear();
    ready_.clear();
  }
  wake_.notify_all();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  workers_.clear();
}

void CameraJobs::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) return;
    const std::string camera = ready_.front();
    ready_.pop_front();
    Lane& lane = lanes_[camera];
    // Never empty here: a name is in ready_ only while its lane has a waiting job.
    std::function<void()> job = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    lane.running = true;
    lock.unlock();
    job();
    lock.lock();
    if (stopping_) return;
    // Looked up again because a Stop during the job clears lanes_, which would leave the earlier
    // reference dangling.
    Lane& after = lanes_[camera];
    after.running = false;
    if (!after.waiting.empty()) {
      ready_.push_back(camera);
      wake_.notify_one();
    }
  }
}

}  // namespace kit::gateway::mqtt
