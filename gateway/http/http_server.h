#pragma once
// vsgate's one HTTP server. The JSON API, /metrics, /healthz and every other
// part's routes live here: a part registers its routes and its metrics
// before Listen(), through the calls below.
//
//   server.Get(R"(/api/cameras/([^/]+)/thing)", [&](const httplib::Request&
//   req, httplib::Response& res) {
//     SendJson(res, {{"camera", req.matches[1].str()}});
//   });
//   server.AddMetrics([&](MetricsWriter& m) { m.Gauge("vsgate_things",
//   "Things.", 3); });
//
// Requests and responses are cpp-httplib's types; the network side is an
// event-driven server (http/http_engine.h): connections, slow clients and
// long-lived streams hold no thread. Handlers run on a pool of workers and
// may block for a while (a device command); a response that lasts (a live
// stream) is pushed through OpenStream() instead of holding its worker.
// /healthz and /metrics have a worker of their own.
//
// Every request passes the RequestGate's screen (request_gate.h); every
// route is behind the configured authentication unless registered with
// Access::Open, both checked before its body is read; an exception escaping
// a handler becomes a 500 with a JSON error; unknown paths get a JSON 404.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/metrics_writer.h"
#include "http/http_stream.h"
#include "http/login_throttle.h"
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

// How a route is served: its access and the largest body it takes (0: the
// configured http.max_body).
struct RouteOptions {
  RouteOptions(Access a = Access::Protected, std::size_t body = 0) : access(a), max_body(body) {}
  Access access;
  std::size_t max_body;
};

class HttpEngine;
class HttpRoutes;
struct HttpExchange;

class HttpServer {
 public:
  using Handler = httplib::Server::Handler;
  using MetricsProvider = std::function<void(MetricsWriter&)>;

  explicit HttpServer(HttpConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes: `pattern` is a regular expression over the whole path.
  void Get(const std::string& pattern, Handler handler, RouteOptions options = {});
  void Post(const std::string& pattern, Handler handler, RouteOptions options = {});
  void Put(const std::string& pattern, Handler handler, RouteOptions options = {});
  void Delete(const std::string& pattern, Handler handler, RouteOptions options = {});
  // Static files under `prefix` ("/ui/") from `directory`.
  bool Mount(const std::string& prefix, const std::string& directory,
             Access access = Access::Protected);

  // Inside a handler: the response becomes a stream of pieces (chunked),
  // pushed by the caller from any thread after the handler returned. The
  // handler's status and headers go first.
  std::shared_ptr<HttpStream> OpenStream(httplib::Response& response,
                                         const std::string& content_type);

  // Another way in beside the configured tokens and users (the console's
  // login sessions); add before Listen(). Runs on a worker.
  using Admission = RequestGate::Admission;
  void AddAdmission(Admission admission);
  // Failed logins per address and account, for routes that check
  // credentials of their own (the console's login).
  LoginThrottle& logins() { return gate_.logins(); }

  // Where a request belongs instead (a camera another gateway of the
  // cluster serves): a full URL answers 307 to it, after authentication and
  // before the body is read; nullopt serves the request here. Set before
  // Listen(); runs on a worker.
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

  // Binds and starts serving on threads of its own, in HTTPS when the
  // configuration has http.tls; false with `why`.
  bool Listen(std::string& why);
  // The same routes on another address too (a port per camera, say), on
  // the same threads, in plain HTTP (what ONVIF clients speak); a handler
  // tells them apart by request.local_port.
  // After Listen() it binds at once, the port bound in `port` (given 0);
  // before, it is bound by Listen(), which fails if it cannot, and `port`
  // must stay valid until then.
  bool ListenAlso(const ListenAddress& address, int& port, std::string& why);
  // The port bound (useful when the configured port was 0).
  int port() const { return port_; }
  // True once Stop() began: long-running responses (streams) end then.
  bool stopping() const { return stopping_.load(); }
  void Stop();

  // New credentials and allowed hosts on reload; the address and limits
  // stay what they were.
  void UpdateAuth(const HttpConfig& config);
  // The certificate and key read again (renewed in place or named anew) for
  // the connections to come; a file that fails keeps the one in use.
  void UpdateTls(const HttpConfig& config);

  const HttpLimits& limits() const { return config_.limits; }

 private:
  struct Route;
  struct Mounted;
  void AddRoute(const char* method, const std::string& pattern, Handler handler,
                RouteOptions options);
  // After a request's header, on a worker: what answers it.
  void Plan(HttpExchange& exchange);

  HttpConfig config_;
  RequestGate gate_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<Mounted> mounts_;
  Redirect redirect_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  mutable std::mutex metrics_mutex_;  // guards providers_ and health_
  std::vector<MetricsProvider> providers_;
  std::vector<std::pair<std::string, HealthCheck>> health_;
  std::vector<std::pair<ListenAddress, int*>> also_;  // ListenAlso() before Listen()
  std::unique_ptr<HttpRoutes> routes_view_;           // what the engine calls
  std::unique_ptr<HttpEngine> engine_;
};

// Replies used by every route.
void SendJson(httplib::Response& response, const nlohmann::json& body, int status = 200);
void SendError(httplib::Response& response, int status, const std::string& message, int code = 0);
// The request's body as JSON (nested at most kJsonMaxDepth levels); false
// (and a 400 already sent) when it is not.
bool ParseJsonBody(const httplib::Request& request, httplib::Response& response,
                   nlohmann::json& out);

}  // namespace kit::gateway
