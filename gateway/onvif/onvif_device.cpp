#include "onvif/onvif_device.h"

#include <httplib.h>

#include <map>
#include <utility>

#include "core/log.h"
#include "onvif/operation.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kSoapType = "application/soap+xml; charset=utf-8";
// Each device serves few clients at once (an NVR or two, a phone); a slow
// client waits in the queue rather than costing threads on every camera.
constexpr size_t kWorkers = 8;
constexpr const char* kBoundary = "vsgateframe";

using OperationKey = std::pair<std::string, std::string>;  // namespace URI, name

const std::map<OperationKey, const Operation*>& Operations() {
  static const auto* table = [] {
    auto* map = new std::map<OperationKey, const Operation*>;
    for (auto list : {DeviceOperations(), MediaOperations(), PtzOperations(), ImagingOperations(),
                      DeviceIoOperations(), EventOperations()})
      for (const Operation& op : list) (*map)[{NamespaceUri(op.prefix), op.name}] = &op;
    return map;
  }();
  return *table;
}

// The host part of the Host header ("10.0.0.5:8000" -> "10.0.0.5").
std::string HostOf(const httplib::Request& request, const std::string& fallback) {
  std::string host = request.get_header_value("Host");
  if (host.empty()) return fallback;
  if (host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

}  // namespace

void SendFault(httplib::Response& response, const SoapFault& fault) {
  response.status = FaultHttpStatus(fault.kind);
  response.set_content(FaultReply(fault).Text(), kSoapType);
}

OnvifDevice::OnvifDevice(DeviceContext context, Credentials& credentials, LoginThrottle& logins)
    : context_(std::move(context)), credentials_(credentials), logins_(logins) {}

OnvifDevice::~OnvifDevice() { Stop(); }

bool OnvifDevice::Start(std::string& why) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // As the main HTTP server: no SO_REUSEPORT, so a port in use is refused.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_payload_max_length(context_.settings->limits.max_bytes);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->Post(R"(/onvif/.*)",
                [this](const httplib::Request& q, httplib::Response& r) { Serve(q, r); });
  server_->Get("/onvif/snapshot.jpg",
               [this](const httplib::Request& q, httplib::Response& r) { ServeSnapshot(q, r); });
  server_->Get("/onvif/live.mjpeg",
               [this](const httplib::Request& q, httplib::Response& r) { ServeMjpeg(q, r); });
  server_->set_error_handler([this](const httplib::Request& q, httplib::Response& r) {
    if (!r.body.empty()) return;
    if (r.status == 413) {
      SendFault(r, {FaultKind::TooLarge, "the request is larger than " +
                                             std::to_string(context_.settings->limits.max_bytes) +
                                             " bytes"});
      return;
    }
    LogDebug("onvif", context_.camera.name,
             std::to_string(r.status) + " for " + q.method + " " + q.path);
    r.set_content(std::to_string(r.status) + " " + q.path + "\n", "text/plain");
  });
  const std::string& host = context_.settings->host;
  if (!server_->bind_to_port(host, context_.camera.port)) {
    why = "cannot listen on " + host + ":" + std::to_string(context_.camera.port) + ": " +
          std::strerror(errno);
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "onvif-http");
    server_->listen_after_bind();
  });
  return true;
}

void OnvifDevice::Stop() {
  stopping_ = true;
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

bool OnvifDevice::Authenticate(const httplib::Request& request, const pugi::xml_node& header,
                               const std::string& operation, httplib::Response& response) {
  if (credentials_.open()) return true;
  const auto now = Credentials::Clock::now();
  const std::string authorization = request.get_header_value("Authorization");
  std::string user;
  Proof proof = Proof::Absent;
  auto check = [&] {
    proof = credentials_.CheckUsernameToken(header, now, user);
    if (proof == Proof::Absent)
      proof = credentials_.CheckHttp(authorization, request.method, now, user);
    return proof;
  };
  // A request without any credential is no try: it gets the challenge.
  const bool offered = Child(Child(header, "Security"), "UsernameToken") || !authorization.empty();
  if (!offered) {
    check();
  } else {
    // The account is read before the check so that a throttled try costs nothing.
    const std::string account =
        ChildText(Child(Child(header, "Security"), "UsernameToken"), "Username");
    const auto outcome =
        logins_.Try(request.remote_addr, account, [&] { return check() == Proof::Accepted; });
    if (outcome.verdict == LoginThrottle::Verdict::Throttled) {
      ++counters_.refused;
      SendFault(response,
                {FaultKind::NotAuthorized, "too many failed logins: try again in " +
                                               std::to_string(outcome.retry_after.count()) + " s"});
      response.status = 429;
      response.set_header("Retry-After", std::to_string(outcome.retry_after.count()));
      return false;
    }
  }
  if (proof == Proof::Accepted) return true;
  ++counters_.refused;
  if (proof != Proof::Absent)
    LogInfo("onvif", context_.camera.name,
            operation + " refused for user \"" + user + "\" from " + request.remote_addr + ": " +
                ProofName(proof));
  SendFault(response, {FaultKind::NotAuthorized,
                       proof == Proof::Absent ? "this operation needs a login"
                                              : std::string("the login was ") + ProofName(proof)});
  response.set_header("WWW-Authenticate", credentials_.DigestChallenge(now, proof == Proof::Stale));
  return false;
}

void OnvifDevice::Serve(const httplib::Request& request, httplib::Response& response) {
  ++counters_.requests;
  // An HTTP digest client's first try comes without a body, to get the
  // challenge (curl --digest): it gets one.
  if (request.body.empty() && !credentials_.open() && !request.has_header("Authorization")) {
    Authenticate(request, {}, "a request without a body", response);
    return;
  }
  SoapRequest soap;
  if (auto fault = ParseRequest(request.body, context_.settings->limits, soap)) {
    ++counters_.faults;
    LogDebug("onvif", context_.camera.name, fault->reason);
    SendFault(response, *fault);
    return;
  }
  const auto& table = Operations();
  const auto it = table.find({soap.ns, soap.name});
  if (it == table.end()) {
    ++counters_.faults;
    SendFault(response, {FaultKind::ActionNotSupported,
                         "this device does not offer " + soap.name + " of " + soap.ns});
    return;
  }
  const Operation& op = *it->second;
  LogDebug("onvif", context_.camera.name, soap.name + " from " + request.remote_addr);
  if (!op.open && !Authenticate(request, soap.header, soap.name, response)) {
    ++counters_.faults;
    return;
  }
  SoapReply reply;
  const std::string response_name = std::string(op.prefix) + ":" + op.name + "Response";
  Call call{context_,
            soap.operation,
            soap.header,
            reply.Body().append_child(response_name.c_str()),
            HostOf(request, context_.settings->interface),
            request.path,
            reply};
  try {
    op.run(call);
  } catch (const FaultError& e) {
    ++counters_.faults;
    SendFault(response, {e.kind(), e.what()});
    return;
  } catch (const std::exception& e) {
    ++counters_.faults;
    LogWarning("onvif", context_.camera.name, soap.name + ": " + e.what());
    SendFault(response, {FaultKind::Action, e.what()});
    return;
  }
  response.set_content(reply.Text(), kSoapType);
}

bool OnvifDevice::AdmitHttp(const httplib::Request& request, httplib::Response& response) {
  if (!credentials_.open()) {
    std::string user;
    const auto now = Credentials::Clock::now();
    const std::string authorization = request.get_header_value("Authorization");
    Proof proof = Proof::Absent;
    auto check = [&] {
      return (proof = credentials_.CheckHttp(authorization, "GET", now, user)) == Proof::Accepted;
    };
    if (authorization.empty()) {
      check();
    } else if (logins_.Try(request.remote_addr, "", check).verdict ==
               LoginThrottle::Verdict::Throttled) {
      response.status = 429;
      response.set_content("too many failed logins\n", "text/plain");
      return false;
    }
    if (proof != Proof::Accepted) {
      ++counters_.refused;
      response.status = 401;
      response.set_header("WWW-Authenticate",
                          credentials_.DigestChallenge(now, proof == Proof::Stale));
      response.set_content("a login is needed\n", "text/plain");
      return false;
    }
  }
  return true;
}

void OnvifDevice::ServeSnapshot(const httplib::Request& request, httplib::Response& response) {
  if (!AdmitHttp(request, response)) return;
  SnapshotResult shot = context_.hub.Snapshot(context_.camera.name, {});
  if (!shot.ok()) {
    response.status = shot.failure == CommandFailure::NotConnected ? 503 : 502;
    response.set_content(shot.message + "\n", "text/plain");
    return;
  }
  response.set_content(std::string(shot.jpeg.begin(), shot.jpeg.end()), "image/jpeg");
}

void OnvifDevice::ServeMjpeg(const httplib::Request& request, httplib::Response& response) {
  if (!AdmitHttp(request, response)) return;
  const std::string camera = context_.camera.name;
  response.set_chunked_content_provider(
      std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
      [this, camera](size_t, httplib::DataSink& sink) {
        // One picture per key frame: the camera's pictures decoded as the
        // snapshots are, without a decoder running per viewer.
        SnapshotRequest next;
        next.next_key_frame = true;
        const SnapshotResult shot = context_.hub.Snapshot(camera, next);
        if (!shot.ok() || stopping_) return false;
        const std::string head =
            std::string("--") + kBoundary +
            "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(shot.jpeg.size()) +
            "\r\n\r\n";
        return sink.write(head.data(), head.size()) &&
               sink.write(reinterpret_cast<const char*>(shot.jpeg.data()), shot.jpeg.size()) &&
               sink.write("\r\n", 2);
      });
}

std::string Arg(const Call& call, const char* path) { return ChildText(call.in, path); }

std::string ServiceUrl(const Call& call, const char* service) {
  return "http://" + call.host + ":" + std::to_string(call.device.camera.port) + "/onvif/" +
         service;
}

}  // namespace kit::gateway::onvif
