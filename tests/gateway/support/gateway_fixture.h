#pragma once
// Shared fixtures of vsgate's tests: simulated cameras on loopback
// addresses of their own, a configuration written for them, vsgate started
// as a program on another loopback address, and small HTTP helpers.
//
//   SimulatedCameras cameras(3);                 // cam0..cam2, streaming
//   GatewayProcess gateway(cameras, {});         // vsgate on its own address
//   ASSERT_TRUE(gateway.Start(why)) << why;
//   ASSERT_TRUE(gateway.WaitForStreaming(3, 20s)) << gateway.Log();
//   HttpReply r = gateway.Get("/api/cameras");
//
// Other parts add their sections through GatewayOptions.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/emulator.h"

namespace kit::gateway::test {

class SimulatedCameras {
 public:
  // `count` servers named cam0, cam1, ...; `tweak` adjusts each one's
  // options (its bind address is already set) before it starts.
  explicit SimulatedCameras(int count,
                            const std::function<void(int, emulator::Options&)>& tweak = {});
  ~SimulatedCameras();

  int count() const { return static_cast<int>(servers_.size()); }
  emulator::Server& server(int i) { return *servers_.at(static_cast<size_t>(i)); }
  std::string name(int i) const { return "cam" + std::to_string(i); }
  std::string address(int i) const;
  // The "cameras:" section for these servers; `camera_extra` lines go into
  // every entry (indented by the caller as "    key: value\n").
  std::string CamerasYaml(const std::string& camera_extra = {}) const;

 private:
  std::vector<std::unique_ptr<emulator::Server>> servers_;
};

struct GatewayOptions {
  std::string http_extra;         // lines inside "http:" ("  tokens: [...]\n")
  std::string rtsp_extra;         // lines inside "rtsp:"
  std::string extra_sections;     // top-level YAML appended to the file
  std::string camera_extra;       // lines added to every camera entry
  std::vector<std::string> args;  // extra command-line arguments
  std::vector<std::pair<std::string, std::string>> environment;  // set for vsgate
  std::string host;  // vsgate's address; default: a fresh loopback one
  int http_port = 8080;
  int rtsp_port = 8554;
  std::string network_namespace;  // run vsgate inside this one (ip netns); "" for none
  std::string log_level = "info";
  std::string authorization;  // the fixture's own requests send it ("Bearer ...")
  std::string ca_file;        // given: the fixture's own requests are HTTPS trusting it
  std::string program;        // the vsgate to run; default: this build's
};

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  nlohmann::json json() const;
};

// In HTTPS when `ca_file` (the CA trusted) is given.
HttpReply HttpRequest(const std::string& host, int port, const std::string& method,
                      const std::string& path, const std::string& body = {},
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& ca_file = {});

// Writes `text` to `name` in the test's scratch directory; returns the path.
std::string WriteScratchFile(const std::string& name, const std::string& text);

class GatewayProcess {
 public:
  GatewayProcess(const SimulatedCameras& cameras, GatewayOptions options);
  ~GatewayProcess();  // kills a vsgate still running

  const std::string& host() const { return host_; }
  int http_port() const { return options_.http_port; }
  int rtsp_port() const { return options_.rtsp_port; }
  std::string rtsp_url(const std::string& camera) const;
  const std::string& config_path() const { return config_path_; }

  // Rewrites the configuration (then Signal(SIGHUP) to reload it).
  void WriteConfig(const std::string& cameras_yaml);
  // The same with other top-level sections in place of the options' ones.
  void WriteConfig(const std::string& cameras_yaml, const std::string& extra_sections);
  bool Start(std::string& why);
  bool running();
  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // The exit status, or nullopt when it did not end in time.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Everything vsgate wrote to standard error so far.
  std::string Log() const;

  HttpReply Get(const std::string& path) const;
  // Waits until /api/cameras shows `count` cameras streaming.
  bool WaitForStreaming(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `accept` likes the JSON of /api/cameras.
  bool WaitForCameras(const std::function<bool(const nlohmann::json&)>& accept,
                      std::chrono::milliseconds timeout) const;

 private:
  GatewayOptions options_;
  std::string host_;
  std::string config_path_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace kit::gateway::test
