#include "onvif/ptz_mover.h"

#include <pthread.h>

#include <vector>

#include "onvif/soap.h"

namespace kit::gateway::onvif {

PtzMover::PtzMover(CameraHub& hub) : hub_(hub), thread_([this] { Run(); }) {}

PtzMover::~PtzMover() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PtzMover::Send(const std::string& camera, const std::string& request) {
  const CommandResult r = hub_.Ptz(camera, request);
  {
    std::lock_guard lock(mutex_);
    ++sent_;
  }
  if (!r.ok())
    throw FaultError(
        r.failure == CommandFailure::NotConnected ? FaultKind::Action : FaultKind::InvalidArgVal,
        "the camera refused the PTZ request: " + r.message);
}

void PtzMover::Move(const std::string& camera, const PtzRequests& ptz, const std::string& request,
                    std::chrono::milliseconds timeout) {
  Send(camera, request);
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    motions_[camera] = Motion{request, ptz.stop, std::chrono::milliseconds(ptz.repeat_ms),
                              now + std::chrono::milliseconds(ptz.repeat_ms), now + timeout};
  }
  changed_.notify_all();
}

void PtzMover::Stop(const std::string& camera, const PtzRequests& ptz) {
  {
    std::lock_guard lock(mutex_);
    motions_.erase(camera);
  }
  changed_.notify_all();
  if (!ptz.stop.empty()) Send(camera, ptz.stop);
}

bool PtzMover::moving(const std::string& camera) const {
  std::lock_guard lock(mutex_);
  return motions_.count(camera) > 0;
}

std::uint64_t PtzMover::requests_sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void PtzMover::Run() {
  pthread_setname_np(pthread_self(), "onvif-ptz");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (motions_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = Clock::time_point::max();
    for (const auto& [camera, m] : motions_) next = std::min(next, std::min(m.next, m.until));
    if (changed_.wait_until(lock, next) != std::cv_status::timeout) continue;
    const auto now = Clock::now();
    std::vector<std::pair<std::string, std::string>> sends;
    for (auto it = motions_.begin(); it != motions_.end();) {
      Motion& m = it->second;
      if (now >= m.until) {
        if (!m.stop.empty()) sends.emplace_back(it->first, m.stop);
        it = motions_.erase(it);
        continue;
      }
      if (now >= m.next) {
        sends.emplace_back(it->first, m.request);
        m.next = now + m.pace;
      }
      ++it;
    }
    lock.unlock();
    for (const auto& [camera, request] : sends) {
      hub_.Ptz(camera, request);
      std::lock_guard count(mutex_);
      ++sent_;
    }
    lock.lock();
  }
  // Whatever still moves is stopped on the way out.
  for (const auto& [camera, m] : motions_)
    if (!m.stop.empty()) hub_.Ptz(camera, m.stop);
}

}  // namespace kit::gateway::onvif
