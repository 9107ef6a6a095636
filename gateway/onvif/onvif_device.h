#pragma once
// One camera as an ONVIF device: its own HTTP port with every service at
// /onvif/*_service, the snapshot at /onvif/snapshot.jpg, authentication
// before each operation that needs it, and a SOAP fault for everything that
// goes wrong. Nothing reaches the camera before the request has parsed and
// passed authentication.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "http/login_throttle.h"
#include "onvif/credentials.h"
#include "onvif/device_context.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kit::gateway::onvif {

struct DeviceCounters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<std::uint64_t> refused{0};  // authentication
};

class OnvifDevice {
 public:
  OnvifDevice(DeviceContext context, Credentials& credentials, LoginThrottle& logins);
  ~OnvifDevice();  // stops
  OnvifDevice(const OnvifDevice&) = delete;
  OnvifDevice& operator=(const OnvifDevice&) = delete;

  // Binds settings->host:camera.port and serves on a thread of its own.
  bool Start(std::string& why);
  void Stop();

  const DeviceContext& context() const { return context_; }
  const DeviceCounters& counters() const { return counters_; }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);
  void ServeSnapshot(const httplib::Request& request, httplib::Response& response);
  void ServeMjpeg(const httplib::Request& request, httplib::Response& response);
  // HTTP digest for the picture routes; false with the challenge sent.
  bool AdmitHttp(const httplib::Request& request, httplib::Response& response);
  // True when the request may run a protected operation; otherwise the
  // answer (a fault, a challenge, a wait after failed logins) is already in
  // `response`.
  bool Authenticate(const httplib::Request& request, const pugi::xml_node& header,
                    const std::string& operation, httplib::Response& response);

  DeviceContext context_;
  Credentials& credentials_;
  LoginThrottle& logins_;  // shared by every camera: an address waits on all of them
  DeviceCounters counters_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Sends a SOAP fault as the response.
void SendFault(httplib::Response& response, const SoapFault& fault);

}  // namespace kit::gateway::onvif
