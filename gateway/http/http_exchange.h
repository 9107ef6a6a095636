#pragma once
// One request and its answer as the HTTP engine and the routes share it.
// The engine fills the request, asks for a plan after the header, reads the
// body only when the plan takes it, runs the plan and sends the response
// (or the stream the handler opened).
#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

#include "http/http_stream.h"

namespace kit::gateway {

struct HttpExchange {
  httplib::Request request;
  httplib::Response response;
  // Set by the plan: either `refused` (the response is the answer; the
  // body is not read) or `run`, called after the body came.
  bool refused = false;
  std::size_t max_body = 0;
  std::function<void(HttpExchange&)> run;
  // Set by a handler that answers with a stream.
  std::shared_ptr<HttpStream> stream;
};

// The routes' side, called on the engine's workers.
class HttpRoutes {
 public:
  virtual ~HttpRoutes() = default;
  virtual void Plan(HttpExchange& exchange) const = 0;
  // Answered by a worker of their own, whatever the other workers do.
  virtual bool Reserved(const std::string& method, const std::string& path) const = 0;
};

}  // namespace kit::gateway
