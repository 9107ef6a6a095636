/*
 * Registers routes, file mounts, metrics and health checks, and decides for each request what will
 * answer it. Listen() starts the engine, which calls Plan() through RoutesOf. Plan() either fills
 * the response and marks the exchange refused, or sets the body limit and a `run` function that
 * ends in RunHandler() or a file read. Routes and mounts are read there without a lock, so
 * registration has to be finished before Listen(). Metrics providers and health checks share one
 * mutex and are called with it held.
 */
#include "http/http_server.h"

#include <regex>

#include "core/json_text.h"
#include "core/log.h"
#include "http/http_engine.h"
#include "http/static_files.h"
#include "http/tls_context.h"

namespace kit::gateway {

struct HttpServer::Route {
  // Compared exactly. HEAD never needs a route of its own, since Plan() looks it up as GET.
  std::string method;
  std::regex pattern;
  Handler handler;
  RouteOptions options;
};

struct HttpServer::Mounted {
  std::string prefix;
  std::string directory;
  Access access;
};

namespace {

// The routes as the engine sees them: its calls come from its workers.
class RoutesOf : public HttpRoutes {
 public:
  using PlanFn = std::function<void(HttpExchange&)>;
  explicit RoutesOf(PlanFn plan) : plan_(std::move(plan)) {}
  void Plan(HttpExchange& exchange) const override { plan_(exchange); }
  bool Reserved(const std::string& method, const std::string& path) const override {
    return (method == "GET" || method == "HEAD") && (path == "/healthz" || path == "/metrics");
  }

 private:
  PlanFn plan_;
};

// Returning this call's void result lets Plan() refuse and leave in one statement.
void Refused(HttpExchange& exchange) { exchange.refused = true; }

// A handler's answer made whole: a status, a JSON body for bare errors, a
// 500 for an exception.
void RunHandler(const HttpServer::Handler& handler, HttpExchange& exchange) {
  httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;
  try {
    handler(request, response);
  } catch (const std::exception& e) {
    LogError("http", request.method + " " + request.path + ": " + e.what());
    // Whatever the handler had filled in, or a stream it had opened, must go first; otherwise its
    // headers or stream would mix with the 500.
    response = {};
    exchange.stream.reset();
    SendError(response, 500, "internal error");
  } catch (...) {
    LogError("http", request.method + " " + request.path + ": unknown failure");
    response = {};
    exchange.stream.reset();
    SendError(response, 500, "internal error");
  }
  // -1 is httplib's mark for a status nobody set.
  if (response.status == -1) response.status = 200;
  // A handler that only sets status 404 gets a JSON body here. A content provider or a stream
  // counts as a body, so those answers keep what they have.
  if (response.status >= 400 && response.body.empty() && !response.content_provider_ &&
      !exchange.stream)
    SendError(response, response.status, "the request could not be served: " + request.path);
}

}  // namespace

void SendJson(httplib::Response& response, const nlohmann::json& body, int status) {
  response.status = status;
  // With `replace`, invalid UTF-8 in a string (a device's name, say) becomes U+FFFD. The default
  // would throw, and RunHandler() also sends its 500 through here, outside its try block.
  response.set_content(body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                       "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& message, int code) {
  nlohmann::json body = {{"error", message}, {"status", status}};
  // 0 means no code, and the field is then left out.
  if (code != 0) body["code"] = code;
  SendJson(response, body, status);
}

bool ParseJsonBody(const httplib::Request& request, httplib::Response& response,
                   nlohmann::json& out) {
  std::string why;
  if (!ParseJsonText(request.body, out, why)) {
    SendError(response, 400, "the body is " + why);
    return false;
  }
  return true;
}

// gate_ is built from config_, not from the moved-from parameter; this relies on config_ being
// declared first. The engine's metrics stay absent until Listen() has created engine_.
HttpServer::HttpServer(HttpConfig config) : config_(std::move(config)), gate_(config_) {
  AddMetrics([this](MetricsWriter& m) { gate_.logins().Metrics(m); });
  AddMetrics([this](MetricsWriter& m) {
    if (!engine_) return;
    const HttpEngineCounts c = engine_->counts();
    m.Gauge("vsgate_http_connections", "HTTP connections open.", double(c.connections));
    m.Gauge("vsgate_http_streams", "Long-lived HTTP responses being sent.", double(c.streams));
    m.Counter("vsgate_http_refused_connections_total",
              "Connections refused with 503 for the total or per-address limit.",
              double(c.refused_connections));
    m.Counter("vsgate_http_refused_requests_total", "Requests refused for a limit: 408, 413, 431.",
              double(c.refused_requests));
    m.Counter("vsgate_http_stream_pieces_dropped_total",
              "Pieces of streams not sent to clients that read too slowly (closed streams).",
              double(c.dropped_pieces));
  });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::AddAdmission(Admission admission) { gate_.AddAdmission(std::move(admission)); }

void HttpServer::SetRedirect(Redirect redirect) { redirect_ = std::move(redirect); }

void HttpServer::AddRoute(const char* method, const std::string& pattern, Handler handler,
                          RouteOptions options) {
  // The pattern is compiled here, so a malformed one throws std::regex_error at registration, not
  // at a request. Order matters: Plan() takes the first route that matches.
  routes_.push_back(
      std::make_unique<Route>(Route{method, std::regex(pattern), std::move(handler), options}));
}

void HttpServer::Get(const std::string& pattern, Handler handler, RouteOptions options) {
  AddRoute("GET", pattern, std::move(handler), options);
}
void HttpServer::Post(const std::string& pattern, Handler handler, RouteOptions options) {
  AddRoute("POST", pattern, std::move(handler), options);
}
void HttpServer::Put(const std::string& pattern, Handler handler, RouteOptions options) {
  AddRoute("PUT", pattern, std::move(handler), options);
}
void HttpServer::Delete(const std::string& pattern, Handler handler, RouteOptions options) {
  AddRoute("DELETE", pattern, std::move(handler), options);
}

bool HttpServer::Mount(const std::string& prefix, const std::string& directory, Access access) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable directory return false instead of
  // throwing.
  if (!std::filesystem::is_directory(directory, ec)) return false;
  mounts_.push_back(Mounted{prefix, directory, access});
  return true;
}

std::shared_ptr<HttpStream> HttpServer::OpenStream(httplib::Response& response,
                                                   const std::string& content_type) {
  HttpExchange* exchange = CurrentExchange();
  // The address comparison also rejects a copy of the response, or one that belongs to another
  // exchange, because the engine looks for the stream in the exchange it is running.
  if (!exchange || &exchange->response != &response)
    throw std::logic_error("OpenStream outside its route's handler");
  response.set_header("Content-Type", content_type);
  exchange->stream = std::make_shared<HttpStream>(config_.limits.stream_backlog);
  return exchange->stream;
}

void HttpServer::AddMetrics(MetricsProvider provider) {
  std::lock_guard lock(metrics_mutex_);
  providers_.push_back(std::move(provider));
}

void HttpServer::AddHealth(const std::string& part, HealthCheck check) {
  std::lock_guard lock(metrics_mutex_);
  health_.emplace_back(part, std::move(check));
}

std::vector<std::pair<std::string, PartHealth>> HttpServer::PartsHealth() const {
  std::lock_guard lock(metrics_mutex_);
  std::vector<std::pair<std::string, PartHealth>> all;
  // Checks run under metrics_mutex_, so a check that called AddHealth(), AddMetrics() or
  // RenderMetrics() would deadlock.
  for (const auto& [part, check] : health_) all.emplace_back(part, check());
  return all;
}

std::string HttpServer::RenderMetrics() const {
  MetricsWriter writer;
  std::lock_guard lock(metrics_mutex_);
  // The same holds for providers: they run under the lock and must not come back to the calls that
  // take it.
  for (const auto& provider : providers_) provider(writer);
  return writer.Render();
}

void HttpServer::Plan(HttpExchange& exchange) {
  const httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;
  // Before any route or file: the gate's screen, then the authentication
  // of protected files.
  if (!gate_.Screen(request, response)) return Refused(exchange);
  // This comes before the route loop, so a protected mount at "/ui/" also guards a route under
  // "/ui/" registered as Open. rfind() from position 0 matches only at the start of the path.
  for (const auto& mount : mounts_)
    if (mount.access == Access::Protected && request.path.rfind(mount.prefix, 0) == 0 &&
        !gate_.Admit(request, response))
      return Refused(exchange);
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  for (const auto& route : routes_) {
    if (route->method != method) continue;
    // The captures go into the exchange's own request, where the handler reads them. They are
    // iterators into request.path, so the path must not change before the handler has run.
    if (!std::regex_match(request.path, exchange.request.matches, route->pattern)) continue;
    if (route->options.access == Access::Protected && !gate_.Admit(request, response))
      return Refused(exchange);
    if (redirect_) {
      if (auto location = redirect_(request)) {
        // 307 makes the client repeat the same method and body at the new address; a 302 could
        // turn a POST into a GET.
        response.set_header("Location", *location);
        SendJson(response, {{"redirect", *location}}, 307);
        return Refused(exchange);
      }
    }
    // A route limit of 0 falls back to http.max_body; any other value replaces it, whether smaller
    // or larger.
    exchange.max_body = route->options.max_body ? route->options.max_body : config_.limits.max_body;
    // The pointer outlives this call because routes_ owns each Route through a unique_ptr; a Route
    // must not be removed while requests may be running.
    const Handler* handler = &route->handler;
    exchange.run = [handler](HttpExchange& e) { RunHandler(*handler, e); };
    return;
  }
  if (method == "GET") {
    for (const auto& mount : mounts_) {
      if (request.path.rfind(mount.prefix, 0) != 0) continue;
      // "/ui/app.js" under the prefix "/ui/" is looked up as "app.js". When nothing is found the
      // next mount gets its turn, so several may share a prefix.
      const auto file = FindStaticFile(mount.directory, request.path.substr(mount.prefix.size()));
      if (!file) continue;
      exchange.max_body = 0;
      exchange.run = [file = *file](HttpExchange& e) {
        std::string content;
        // The file was found while planning but is read only now, so it may have gone in between;
        // that gives a 404 too.
        if (!ReadStaticFile(file, content))
          return SendError(e.response, 404, "no such path: " + e.request.path);
        e.response.status = 200;
        e.response.set_content(std::move(content), StaticContentType(file));
      };
      return;
    }
  }
  SendError(response, 404, "no such path: " + request.path);
  Refused(exchange);
}

bool HttpServer::Listen(std::string& why) {
  // The engine gets a reference to this view, so it is made first; being declared before engine_,
  // it is also destroyed after it.
  routes_view_ = std::make_unique<RoutesOf>([this](HttpExchange& e) { Plan(e); });
  engine_ = std::make_unique<HttpEngine>(config_.limits, *routes_view_);
  const auto& listen = config_.listen;
  port_ = listen.port;
  bool listening = false;
  if (config_.tls.enabled()) {
    try {
      // port_ goes in as the configured port and comes back as the bound one. A ConfigError from
      // the certificate files ends up in `why`, like a failed bind.
      listening = engine_->ListenTls(listen.host, port_,
                                     MakeServerTlsContext(config_.tls, "http.tls"), why);
    } catch (const ConfigError& e) {
      why = e.what();
    }
  } else {
    listening = engine_->Listen(listen.host, port_, why);
  }
  if (!listening) {
    // Without an engine, ListenAlso() goes back to queueing addresses and the engine's metrics are
    // left out.
    engine_.reset();
    return false;
  }
  LogInfo("http", std::string("listening on ") + (config_.tls.enabled() ? "https://" : "http://") +
                      listen.host + ":" + std::to_string(port_) + "/");
  for (auto& [address, port] : also_) {
    // Writes the bound port through the pointer that ListenAlso() kept, into the caller's own
    // variable.
    if (!engine_->Listen(address.host, *port, why)) return false;
    LogInfo("http", "listening on http://" + address.host + ":" + std::to_string(*port) + "/ too");
  }
  also_.clear();
  return true;
}

bool HttpServer::ListenAlso(const ListenAddress& address, int& port, std::string& why) {
  port = address.port;
  // Before Listen() the routes are still being registered: the address is
  // bound with the main one.
  if (!engine_) {
    also_.emplace_back(address, &port);
    return true;
  }
  if (!engine_->Listen(address.host, port, why)) return false;
  LogInfo("http", "listening on http://" + address.host + ":" + std::to_string(port) + "/ too");
  return true;
}

void HttpServer::Stop() {
  // Set before the engine stops, which waits for running handlers: one that polls stopping() can
  // then return.
  stopping_.store(true);
  if (engine_) engine_->Stop();
}

void HttpServer::UpdateAuth(const HttpConfig& config) { gate_.Update(config); }

void HttpServer::UpdateTls(const HttpConfig& config) {
  if (config.tls.enabled() != config_.tls.enabled()) {
    LogWarning("http", "switching HTTPS on or off takes effect at the next start");
    return;
  }
  if (!config.tls.enabled() || !engine_) return;
  try {
    // The new context is built in full before anything is replaced, so a ConfigError leaves both
    // the engine and config_.tls as they were.
    engine_->SetTls(MakeServerTlsContext(config.tls, "http.tls"));
    config_.tls = config.tls;
    LogInfo("http", "certificate " + config.tls.certificate + " read again");
  } catch (const ConfigError& e) {
    LogError("http", std::string("keeping the certificate in use: ") + e.what());
  }
}

}  // namespace kit::gateway
