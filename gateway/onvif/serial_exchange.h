#pragma once
// SendReceiveSerialCommand onto the camera's RS485 bridge: the bytes go out
// through the hub, and what comes back in OnRs485Received within the
// time-out is the answer. One exchange per camera at a time, so that an
// answer belongs to its command; the answer ends when the expected length
// or the delimiter arrived, or when the bridge went quiet for a moment.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/camera_hub.h"

namespace kit::gateway::onvif {

struct SerialRequest {
  std::string bytes;
  std::chrono::milliseconds timeout{1000};
  size_t length = 0;      // answer complete at this many bytes (0: not given)
  std::string delimiter;  // answer complete once it ends with this ("" : not given)
};

class SerialExchange : public CameraListener {
 public:
  explicit SerialExchange(CameraHub& hub,
                          std::chrono::milliseconds quiet = std::chrono::milliseconds(60));

  // The answer's bytes (possibly empty when nothing came in time);
  // CommandResult's failure when the camera refused the bytes.
  CommandResult Exchange(const std::string& camera, const SerialRequest& request,
                         std::string& answer);

  void OnRs485Received(const std::string& camera, const std::string& text) override;

 private:
  struct Port {
    std::mutex exchange;  // one exchange at a time
    std::mutex mutex;
    std::condition_variable grew;
    bool waiting = false;
    std::string answer;
  };
  std::shared_ptr<Port> PortOf(const std::string& camera);

  CameraHub& hub_;
  std::chrono::milliseconds quiet_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Port>> ports_;
};

std::string ToHex(const std::string& bytes);
std::optional<std::string> FromHex(const std::string& hex);

}  // namespace kit::gateway::onvif
