#pragma once
// WS-Discovery (2005/04, SOAP over UDP) for every camera's device: Hello
// when a camera becomes known (its MAC read at its first connection) and
// after a reload, Bye when it goes or vsgate stops, and one ProbeMatch per
// camera for a Probe of tds:Device or dn:NetworkVideoTransmitter (or of no
// type) whose scopes it has. Bound to the configured interface's address:
// the group is joined there and every message leaves from there.
#include <netinet/in.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "camera/camera_hub.h"
#include "onvif/onvif_settings.h"

namespace kit::gateway::onvif {

constexpr const char* kDiscoveryGroup = "239.255.255.250";
constexpr int kDiscoveryPort = 3702;

class Discovery : public CameraListener {
 public:
  Discovery(CameraHub& hub, std::shared_ptr<const OnvifSettings> settings);
  ~Discovery() override;
  bool Start(std::string& why);
  void Stop();  // Bye for every announced camera

  std::uint64_t probes_answered() const { return probes_.load(); }

  void OnStateChanged(const std::string& camera, CameraState state,
                      const std::string& reason) override;

 private:
  void Run();
  void Answer(const std::string& datagram, const sockaddr_in& from);
  // Hello or Bye for one camera, to the group.
  void Announce(const OnvifCamera& camera, const std::string& mac, bool hello);
  void SendTo(const std::string& text, const sockaddr_in& to);
  const OnvifCamera* CameraNamed(const std::string& name) const;

  CameraHub& hub_;
  std::shared_ptr<const OnvifSettings> settings_;
  int receive_fd_ = -1;
  int send_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> probes_{0};
  std::atomic<std::uint64_t> message_number_{0};
  std::uint64_t instance_id_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> announced_;  // camera -> MAC it was announced with
  bool listening_ = false;
  std::thread thread_;
};

// The messages themselves, for the tests and the benchmark too.
std::string ProbeMatchMessage(const OnvifSettings& settings, const OnvifCamera& camera,
                              const std::string& mac, const std::string& relates_to,
                              std::uint64_t instance, std::uint64_t number);
// True when a Probe (parsed SOAP) asks for what `camera` is and has.
bool ProbeWants(const std::string& probe_xml, const std::vector<std::string>& scopes,
                std::string& message_id);

}  // namespace kit::gateway::onvif
