#include "http/http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "kernel/thread_name.h"

namespace kit::gateway {
namespace {

// Enough workers for the API and a few long-lived streams of the console.
constexpr size_t kWorkers = 32;

}  // namespace

void SendJson(httplib::Response& response, const nlohmann::json& body, int status) {
  response.status = status;
  response.set_content(body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                       "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& message, int code) {
  nlohmann::json body = {{"error", message}, {"status", status}};
  if (code != 0) body["code"] = code;
  SendJson(response, body, status);
}

bool ParseJsonBody(const httplib::Request& request, httplib::Response& response,
                   nlohmann::json& out) {
  out = nlohmann::json::parse(request.body, nullptr, false);
  if (out.is_discarded()) {
    SendError(response, 400, "the body is not JSON");
    return false;
  }
  return true;
}

HttpServer::HttpServer(HttpConfig config)
    : config_(std::move(config)), gate_(config_), server_(std::make_unique<httplib::Server>()) {
  AddMetrics([this](MetricsWriter& m) { gate_.logins().Metrics(m); });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // httplib's default adds SO_REUSEPORT, with which a second gateway on the
  // same port binds too and takes a share of the connections.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_payload_max_length(config_.max_body);
  // A stop must not wait long for idle keep-alive connections.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // A handler's own error body stays; httplib's bare statuses get one.
    if (!response.body.empty()) return;
    const int status = response.status;
    const char* text = status == 404   ? "no such path"
                       : status == 413 ? "the body is too large"
                       : status == 405 ? "method not allowed"
                                       : "the request could not be served";
    SendError(response, status, std::string(text) + ": " + request.path);
  });
  server_->set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr e) {
        std::string what = "unknown failure";
        try {
          if (e) std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
        LogError("http", request.method + " " + request.path + ": " + what);
        SendError(response, 500, "internal error");
      });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::AddAdmission(Admission admission) { gate_.AddAdmission(std::move(admission)); }

void HttpServer::SetRedirect(Redirect redirect) { redirect_ = std::move(redirect); }

HttpServer::Handler HttpServer::Guard(Handler handler, Access access) {
  return [this, handler = std::move(handler), access](const httplib::Request& request,
                                                      httplib::Response& response) {
    if (access == Access::Protected && !gate_.Admit(request, response)) return;
    if (redirect_) {
      if (auto location = redirect_(request)) {
        response.set_header("Location", *location);
        SendJson(response, {{"redirect", *location}}, 307);
        return;
      }
    }
    handler(request, response);
  };
}

void HttpServer::Get(const std::string& pattern, Handler handler, Access access) {
  server_->Get(pattern, Guard(std::move(handler), access));
}
void HttpServer::Post(const std::string& pattern, Handler handler, Access access) {
  server_->Post(pattern, Guard(std::move(handler), access));
}
void HttpServer::Put(const std::string& pattern, Handler handler, Access access) {
  server_->Put(pattern, Guard(std::move(handler), access));
}
void HttpServer::Delete(const std::string& pattern, Handler handler, Access access) {
  server_->Delete(pattern, Guard(std::move(handler), access));
}

bool HttpServer::Mount(const std::string& prefix, const std::string& directory, Access access) {
  if (!server_->set_mount_point(prefix, directory)) return false;
  if (access == Access::Protected) protected_mounts_.push_back(prefix);
  return true;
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
  for (const auto& [part, check] : health_) all.emplace_back(part, check());
  return all;
}

std::string HttpServer::RenderMetrics() const {
  MetricsWriter writer;
  std::lock_guard lock(metrics_mutex_);
  for (const auto& provider : providers_) provider(writer);
  return writer.Render();
}

bool HttpServer::Listen(std::string& why) {
  // Before any route or static file: the gate's screen, then the
  // authentication of static files, which are served before the routes are
  // looked at.
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (!gate_.Screen(request, response)) return httplib::Server::HandlerResponse::Handled;
        for (const auto& prefix : protected_mounts_)
          if (request.path.rfind(prefix, 0) == 0 && !gate_.Admit(request, response))
            return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
      });
  const auto& listen = config_.listen;
  if (listen.port == 0) {
    port_ = server_->bind_to_any_port(listen.host);
    if (port_ <= 0) {
      why = "cannot listen on " + listen.host + ": " + std::strerror(errno);
      return false;
    }
  } else if (!server_->bind_to_port(listen.host, listen.port)) {
    why = "cannot listen on http://" + listen.text() + "/: " + std::strerror(errno);
    return false;
  } else {
    port_ = listen.port;
  }
  thread_ = std::thread([this] {
    kit::platform::NameThisThread("http");
    server_->listen_after_bind();
  });
  LogInfo("http", "listening on http://" + listen.host + ":" + std::to_string(port_) + "/");
  return true;
}

void HttpServer::Stop() {
  stopping_.store(true);
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::UpdateAuth(const HttpConfig& config) { gate_.Update(config); }

}  // namespace kit::gateway
