#pragma once
// The network side of the HTTP server: one thread (Boost.Asio) accepts and
// drives every connection, reading requests with Boost.Beast's parser under
// the configured limits and writing responses without blocking; handlers
// run on a pool of workers, /healthz and /metrics on a worker of their own.
// A connection costs a few kilobytes and no thread, however slow its client.
//
// Refusals the engine gives itself, as JSON: 400 a request it cannot parse,
// 408 a request not complete within the request time-out, 413 a body over
// its route's limit, 431 a header over the size or count limit, 503 a
// connection over the total or the per-address limit (a few beyond the
// total are kept for /healthz and /metrics).
//
// An address may speak HTTPS (ListenTls): the handshake is bound by the
// request time-out, every limit holds as for plain HTTP, and a plain-text
// request there gets a plain 400 saying so.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/config.h"
#include "http/http_exchange.h"

namespace boost::asio::ssl {
class context;
}

namespace kit::gateway {

using TlsContext = boost::asio::ssl::context;

struct HttpEngineCounts {
  std::size_t connections = 0;
  std::size_t streams = 0;
  std::size_t refused_connections = 0;  // over a connection limit
  std::size_t refused_requests = 0;     // over a request limit (408, 413, 431)
  std::size_t dropped_pieces = 0;       // stream pieces a slow client did not get
};

class HttpEngine {
 public:
  HttpEngine(const HttpLimits& limits, const HttpRoutes& routes);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Binds (port 0: any) and starts; the bound port in `port`. Called
  // again, it serves the same routes on another address too.
  bool Listen(const std::string& host, int& port, std::string& why);
  // The same in HTTPS with `tls` (http/tls_context.h).
  bool ListenTls(const std::string& host, int& port, std::shared_ptr<TlsContext> tls,
                 std::string& why);
  // New HTTPS connections take `tls` (a renewed certificate); those open
  // keep theirs.
  void SetTls(std::shared_ptr<TlsContext> tls);
  // Closes every connection and ends the threads; a handler still running
  // is waited for.
  void Stop();

  HttpEngineCounts counts() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The exchange whose handler runs on this thread (null elsewhere): how
// OpenStream() finds the response it is given.
HttpExchange* CurrentExchange();

}  // namespace kit::gateway
