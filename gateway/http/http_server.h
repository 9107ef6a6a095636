#pragma once
// vsgate's one HTTP server (cpp-httplib). The JSON API, /metrics, /healthz
// and every other part's routes live here: a part registers its routes and
// its metrics before Listen(), through the calls below.
//
//   server.Get(R"(/api/cameras/([^/]+)/thing)", [&](const httplib::Request&
//   req, httplib::Response& res) {
//     SendJson(res, {{"camera", req.matches[1].str()}});
//   });
//   server.AddMetrics([&](MetricsWriter& m) { m.Gauge("vsgate_things",
//   "Things.", 3); });
//
// Every request passes the RequestGate's screen (request_gate.h); every
// route is behind the configured authentication unless registered with
// Access::Open; an exception escaping a handler becomes a 500 with a
// JSON error; unknown paths get a JSON 404.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "http/login_throttle.h"
#include "http/metrics_writer.h"
#include "http/request_gate.h"

namespace kit::gateway {

enum class Access { Protected, Open };

// What a part says of itself on /healthz: ok, or degraded and why
// ("broker 127.0.0.1:1883 unreachable: connection refused").
struct PartHealth {
  bool ok = true;
  std::string reason;
};
using HealthCheck = std::function<PartHealth()>;

class HttpServer {
 public:
  using Handler = httplib::Server::Handler;
  using MetricsProvider = std::function<void(MetricsWriter&)>;

  explicit HttpServer(HttpConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes: `pattern` is a regular expression over the whole path.
  void Get(const std::string& pattern, Handler handler, Access access = Access::Protected);
  void Post(const std::string& pattern, Handler handler, Access access = Access::Protected);
  void Put(const std::string& pattern, Handler handler, Access access = Access::Protected);
  void Delete(const std::string& pattern, Handler handler, Access access = Access::Protected);
  // Static files under `prefix` ("/ui/") from `directory`.
  bool Mount(const std::string& prefix, const std::string& directory,
             Access access = Access::Protected);

  // Another way in beside the configured tokens and users (the console's
  // login sessions); add before Listen().
  using Admission = RequestGate::Admission;
  void AddAdmission(Admission admission);
  // Failed logins per address and account, for routes that check
  // credentials of their own (the console's login).
  LoginThrottle& logins() { return gate_.logins(); }

  // Where a request belongs instead (a camera another gateway of the
  // cluster serves): a full URL answers 307 to it, after authentication;
  // nullopt serves the request here. Set before Listen().
  using Redirect = std::function<std::optional<std::string>(const httplib::Request&)>;
  void SetRedirect(Redirect redirect);

  // A part's health on /healthz: asked at every request, so it must answer
  // at once; add before Listen().
  void AddHealth(const std::string& part, HealthCheck check);
  // Every part's answer, in the order they were added.
  std::vector<std::pair<std::string, PartHealth>> PartsHealth() const;

  void AddMetrics(MetricsProvider provider);
  // Every provider's samples in Prometheus' text format.
  std::string RenderMetrics() const;

  // Binds and starts serving on a thread of its own; false with `why`.
  bool Listen(std::string& why);
  // The port bound (useful when the configured port was 0).
  int port() const { return port_; }
  // True once Stop() began: long-running responses (streams) end then.
  bool stopping() const { return stopping_.load(); }
  void Stop();

  // New credentials and allowed hosts on reload; the address stays what it
  // was.
  void UpdateAuth(const HttpConfig& config);

 private:
  Handler Guard(Handler handler, Access access);

  HttpConfig config_;
  RequestGate gate_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  mutable std::mutex metrics_mutex_;  // guards providers_ and health_
  std::vector<MetricsProvider> providers_;
  std::vector<std::pair<std::string, HealthCheck>> health_;
  std::vector<std::string> protected_mounts_;
  Redirect redirect_;
};

// Replies used by every route.
void SendJson(httplib::Response& response, const nlohmann::json& body, int status = 200);
void SendError(httplib::Response& response, int status, const std::string& message, int code = 0);
// The request's body as JSON; false (and a 400 already sent) when it is not.
bool ParseJsonBody(const httplib::Request& request, httplib::Response& response,
                   nlohmann::json& out);

}  // namespace kit::gateway
