#include "http/http_engine.h"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "http/http_server.h"
#include "http/worker_pool.h"
#include "kernel/thread_name.h"

namespace kit::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

// Handlers may block on a device for seconds; this many run at once. The
// pool starts none and grows with the load (http/worker_pool.h).
constexpr std::size_t kWorkers = 32;
// Connections beyond the total limit that may still ask for /healthz or
// /metrics, so that a monitor sees a full server as full and not as dead.
constexpr std::size_t kReservedConnections = 16;
// What a refused client may still send while its refusal goes out, so that
// it reads the answer instead of a reset; discarded as it comes.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kLingerTime{1000};
// A piece of a download or of a provider's response.
constexpr std::size_t kPieceBytes = 64 * 1024;

thread_local HttpExchange* current_exchange = nullptr;

std::string Text(beast::string_view text) { return std::string(text.data(), text.size()); }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One "bytes=" range of a body of `size` bytes; nullopt when there is none
// or there are several (the whole body goes then); {size, size} when it
// cannot be satisfied.
std::optional<std::pair<std::size_t, std::size_t>> SingleRange(const std::string& header,
                                                               std::size_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.rfind(kPrefix, 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
  const std::string bounds = header.substr(kPrefix.size());
  const std::size_t dash = bounds.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto number = [](const std::string& s, std::size_t& out) {
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      return false;
    out = std::stoull(s);
    return true;
  };
  std::size_t first = 0, last = 0;
  const std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    if (!number(b, last) || last == 0) return std::pair{size, size};
    return std::pair{size - std::min(last, size), size};
  }
  if (!number(a, first)) return std::nullopt;
  if (b.empty())
    last = size;
  else if (!number(b, last))
    return std::nullopt;
  else
    last = std::min(last + 1, size);
  if (first >= size || first >= last) return std::pair{size, size};
  return std::pair{first, last};
}

std::string Chunk(const std::string& piece) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  std::string out = size;
  out += piece;
  out += "\r\n";
  return out;
}

}  // namespace

HttpExchange* CurrentExchange() { return current_exchange; }

class Connection;

class HttpEngine::Impl {
 public:
  Impl(const HttpLimits& limits, const HttpRoutes& routes)
      : limits(limits),
        routes(routes),
        workers("http/work", 0, kWorkers),
        reserved("http/health", 0, 2) {}

  bool Listen(const std::string& host, int& port, std::shared_ptr<TlsContext> tls,
              std::string& why);
  void SetTls(std::shared_ptr<TlsContext> tls);
  void Stop();
  HttpEngineCounts counts() const {
    HttpEngineCounts c;
    c.connections = connections.load();
    c.streams = streams.load();
    c.refused_connections = refused_connections.load();
    c.refused_requests = refused_requests.load();
    c.dropped_pieces = dropped_pieces.load();
    return c;
  }

  // On the network thread.
  void Closed(Connection* connection, const std::string& address);

  const HttpLimits limits;
  const HttpRoutes& routes;
  asio::io_context io;
  WorkerPool workers;
  WorkerPool reserved;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> connections{0}, streams{0}, refused_connections{0}, refused_requests{0},
      dropped_pieces{0};

 private:
  struct Listener {
    tcp::acceptor acceptor;
    bool tls = false;
  };
  void Accept(Listener& listener);
  void Accepted(tcp::socket socket, bool tls);

  // Each address listened on; the network thread's once it runs.
  std::vector<std::unique_ptr<Listener>> listeners_;
  // What new connections of the TLS listeners take; the network thread's.
  std::shared_ptr<TlsContext> tls_;
  std::thread thread_;
  // The network thread's own.
  std::unordered_set<Connection*> live_;
  std::unordered_map<std::string, std::size_t> per_address_;
};

// One client's connection, driven by the network thread alone; the
// workers only post back to it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Admission { Full, ReservedOnly, Refused };

  // `tls` (null for plain HTTP): the connection begins with a handshake.
  Connection(HttpEngine::Impl& engine, tcp::socket socket, std::string address, Admission admission,
             std::shared_ptr<TlsContext> tls)
      : engine_(engine),
        socket_(std::move(socket)),
        timer_(engine.io),
        address_(std::move(address)),
        admission_(admission),
        tls_context_(std::move(tls)),
        buffer_(engine.limits.max_header_bytes + 4096) {}

  ~Connection() { DetachStream(); }

  const std::string& address() const { return address_; }

  void Start() {
    if (tls_context_) return Handshake();
    Admitted();
  }

  // At once: the server stops, or the connection failed.
  void Close() {
    if (closed_) return;
    closed_ = true;
    DetachStream();
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    engine_.Closed(this, address_);
  }

 private:
  using Ms = std::chrono::milliseconds;
  using TlsStream = asio::ssl::stream<tcp::socket&>;

  // `use(stream)` with the connection's stream: TLS once it is up, else
  // the socket itself.
  template <typename Use>
  void WithStream(Use use) {
    if (tls_)
      use(*tls_);
    else
      use(socket_);
  }

  void Admitted() {
    if (admission_ == Admission::Refused) {
      engine_.refused_connections++;
      return Answer(503, "too many connections", true);
    }
    ReadHeader();
  }

  // The client's first bytes tell a TLS handshake from plain HTTP, which
  // hears in plain text where it should have gone. The handshake is bound
  // by the request time-out: a client that sends nothing is dropped.
  void Handshake() {
    Arm(Ms(engine_.limits.request_timeout_ms), [this] { Close(); });
    beast::async_detect_ssl(socket_, buffer_, [self = shared_from_this()](error_code ec, bool tls) {
      if (self->closed_) return;
      if (ec) return self->Close();
      if (!tls) return self->RefusePlain();
      self->tls_.emplace(self->socket_, *self->tls_context_);
      self->tls_->async_handshake(
          asio::ssl::stream_base::server, self->buffer_.data(),
          [self](error_code e, std::size_t used) {
            if (self->closed_) return;
            if (e) {
              LogDebug("http", "TLS handshake with " + self->address_ + " failed: " + e.message());
              return self->Close();
            }
            self->buffer_.consume(used);
            self->Disarm();
            self->Admitted();
          });
    });
  }

  void RefusePlain() {
    LogDebug("http", "plain HTTP from " + address_ + " on the HTTPS port");
    error_code ignored;
    const auto local = socket_.local_endpoint(ignored);
    Answer(400,
           "this port speaks HTTPS: https://" + local.address().to_string() + ":" +
               std::to_string(local.port()) + "/",
           true);
  }

  // The one deadline of what the connection waits for now.
  void Arm(Ms after, std::function<void()> expired) {
    const std::uint64_t generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait(
        [self = shared_from_this(), generation, expired = std::move(expired)](error_code ec) {
          if (ec || self->closed_ || generation != self->timer_generation_) return;
          expired();
        });
  }
  void Disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  // A kept-alive connection waits for its next request's first bytes (read:
  // over TLS the socket's readiness says nothing of what TLS holds).
  void AwaitRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    Arm(Ms(engine_.limits.idle_timeout_ms), [this] { Close(); });
    WithStream([this](auto& stream) {
      stream.async_read_some(buffer_.prepare(std::min<std::size_t>(4096, buffer_.max_size())),
                             [self = shared_from_this()](error_code ec, std::size_t n) {
                               if (self->closed_) return;
                               if (ec) return self->Close();
                               self->buffer_.commit(n);
                               self->ReadHeader();
                             });
    });
  }

  void ReadHeader() {
    exchange_ = std::make_shared<HttpExchange>();
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(engine_.limits.max_header_bytes));
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    timed_out_ = false;
    Arm(Ms(engine_.limits.request_timeout_ms), [this] { TimeOut(); });
    WithStream([this](auto& stream) {
      bhttp::async_read_header(
          stream, buffer_, *header_,
          [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
    });
  }

  // The request time-out: a client that began a request hears why it ends.
  void TimeOut() {
    timed_out_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  }

  void OnHeader(error_code ec) {
    if (closed_) return;
    if (timed_out_) {
      if (buffer_.size() == 0) return Close();
      engine_.refused_requests++;
      return Answer(408, "the request did not come in time", true);
    }
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      engine_.refused_requests++;
      return Answer(431,
                    "the request's header is larger than " +
                        std::to_string(engine_.limits.max_header_bytes) + " bytes",
                    true);
    }
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
      return Close();
    if (ec) return Answer(400, "the request cannot be read", true);
    const auto& message = header_->get();
    std::size_t fields = 0;
    for (auto it = message.begin(); it != message.end(); ++it) ++fields;
    if (fields > engine_.limits.max_headers) {
      engine_.refused_requests++;
      return Answer(431,
                    "the request has more than " + std::to_string(engine_.limits.max_headers) +
                        " header fields",
                    true);
    }
    keep_alive_ = message.keep_alive() && message.version() >= 11;
    httplib::Request& request = exchange_->request;
    request.method = Text(message.method_string());
    request.target = Text(message.target());
    request.version = message.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0";
    const std::size_t query = request.target.find('?');
    request.path = httplib::detail::decode_url(request.target.substr(0, query), false);
    if (query != std::string::npos)
      httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
    for (const auto& field : message)
      request.headers.emplace(Text(field.name_string()), Text(field.value()));
    error_code ignored;
    const auto remote = socket_.remote_endpoint(ignored);
    const auto local = socket_.local_endpoint(ignored);
    request.remote_addr = address_;
    request.remote_port = remote.port();
    request.local_addr = local.address().to_string();
    request.local_port = local.port();
    has_body_ = header_->chunked() || header_->content_length().value_or(0) > 0;

    const bool reserved = engine_.routes.Reserved(request.method, request.path);
    if (admission_ == Admission::ReservedOnly && !reserved) {
      engine_.refused_connections++;
      return Answer(503, "too many connections", true);
    }
    if (admission_ != Admission::Full) keep_alive_ = false;
    // The plan (routes, access) is the routes' code: it runs on a worker.
    Disarm();
    (reserved ? engine_.reserved : engine_.workers)
        .Post([self = shared_from_this(), exchange = exchange_, this] {
          engine_.routes.Plan(*exchange);
          asio::post(engine_.io, [self] { self->OnPlanned(); });
        });
  }

  void OnPlanned() {
    if (closed_) return;
    if (exchange_->refused) return Respond();
    if (!has_body_) return Run();
    const std::size_t limit = exchange_->max_body;
    if (header_->content_length() && *header_->content_length() > limit) {
      engine_.refused_requests++;
      return Answer(413, "the body is larger than " + std::to_string(limit) + " bytes", true);
    }
    const auto expect = header_->get().find(bhttp::field::expect);
    if (expect != header_->get().end() && Lower(Text(expect->value())) == "100-continue") {
      out_.clear();
      out_.push_back("HTTP/1.1 100 Continue\r\n\r\n");
      return WriteOut([this] { ReadBody(); });
    }
    ReadBody();
  }

  void ReadBody() {
    body_.emplace(std::move(*header_));
    body_->body_limit(exchange_->max_body);
    Arm(Ms(engine_.limits.request_timeout_ms), [this] { TimeOut(); });
    WithStream([this](auto& stream) {
      bhttp::async_read(
          stream, buffer_, *body_,
          [self = shared_from_this()](error_code ec, std::size_t) { self->OnBody(ec); });
    });
  }

  void OnBody(error_code ec) {
    if (closed_) return;
    if (timed_out_) {
      engine_.refused_requests++;
      return Answer(408, "the request's body did not come in time", true);
    }
    if (ec == bhttp::error::body_limit) {
      engine_.refused_requests++;
      return Answer(
          413, "the body is larger than " + std::to_string(exchange_->max_body) + " bytes", true);
    }
    if (ec) return Close();
    Disarm();
    has_body_ = false;  // read whole
    exchange_->request.body = std::move(body_->get().body());
    body_.reset();
    Run();
  }

  void Run() {
    engine_.workers.Post([self = shared_from_this(), exchange = exchange_, this] {
      current_exchange = exchange.get();
      exchange->run(*exchange);
      current_exchange = nullptr;
      asio::post(engine_.io, [self] {
        if (!self->closed_) self->Respond();
      });
    });
  }

  // The engine's own answer (a limit, a parse error); `close` ends the
  // connection after it, reading and dropping what the client still sends.
  void Answer(int status, const std::string& message, bool close) {
    exchange_ = exchange_ ? exchange_ : std::make_shared<HttpExchange>();
    exchange_->response = {};
    exchange_->stream.reset();
    SendError(exchange_->response, status, message);
    if (close) keep_alive_ = false;
    Respond();
  }

  std::string Head(int status, const httplib::Response& response,
                   const std::vector<std::string>& extra) const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head += Text(bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status))));
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
      const std::string lower = Lower(name);
      if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection")
        continue;
      head += name + ": " + value + "\r\n";
    }
    for (const auto& line : extra) head += line + "\r\n";
    head += keep_alive_ ? "" : "Connection: close\r\n";
    head += "\r\n";
    return head;
  }

  void Respond() {
    httplib::Response& response = exchange_->response;
    const httplib::Request& request = exchange_->request;
    if (response.status == -1) response.status = 200;
    // A body left unread ends the connection: the next request would start
    // inside it.
    if (has_body_ || engine_.stopping) keep_alive_ = false;
    const bool head_only = request.method == "HEAD";
    out_.clear();
    if (exchange_->stream) {
      keep_alive_ = false;
      stream_ = exchange_->stream;
      engine_.streams++;
      out_.push_back(Head(response.status, response, {"Transfer-Encoding: chunked"}));
      return WriteOut([this] { StartStream(); });
    }
    if (response.content_provider_ && response.is_chunked_content_provider_) {
      if (head_only) {
        keep_alive_ = false;
        out_.push_back(Head(response.status, response, {}));
        return WriteOut([this] { Finish(); });
      }
      out_.push_back(Head(response.status, response, {"Transfer-Encoding: chunked"}));
      return WriteOut([this] { PullChunked(0); });
    }
    const bool sized = static_cast<bool>(response.content_provider_);
    if (sized && response.content_length_ == 0) {
      // A provider without a length: the body ends with the connection.
      keep_alive_ = false;
      out_.push_back(Head(response.status, response, {}));
      return WriteOut([this] { PullUnsized(0); });
    }
    const std::size_t size = sized ? response.content_length_ : response.body.size();
    std::size_t first = 0, last = size;
    int status = response.status;
    std::vector<std::string> extra;
    if (status == 200 && (sized || size > 0) && request.method == "GET") {
      extra.push_back("Accept-Ranges: bytes");
      if (request.has_header("Range")) {
        if (const auto range = SingleRange(request.get_header_value("Range"), size)) {
          if (range->first == size) {
            response.body.clear();
            response.content_provider_ = nullptr;
            out_.push_back(
                Head(416, response,
                     {"Content-Range: bytes */" + std::to_string(size), "Content-Length: 0"}));
            return WriteOut([this] { Finish(); });
          }
          first = range->first;
          last = range->second;
          status = 206;
          extra.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                          std::to_string(last - 1) + "/" + std::to_string(size));
        }
      }
    }
    extra.push_back("Content-Length: " + std::to_string(last - first));
    out_.push_back(Head(status, response, extra));
    if (head_only || first == last) return WriteOut([this] { Finish(); });
    if (!sized) {
      if (first == 0 && last == size)
        out_.push_back(std::move(response.body));
      else
        out_.push_back(response.body.substr(first, last - first));
      return WriteOut([this] { Finish(); });
    }
    WriteOut([this, first, last] { PullSized(first, last); });
  }

  // A provider's response, a piece at a time on a worker: a slow client
  // holds no worker while its piece goes out.
  template <typename Call, typename Then>
  void Pull(Call call, Then then) {
    engine_.workers.Post([self = shared_from_this(), exchange = exchange_, call, then, this] {
      std::string piece;
      bool done = false;
      httplib::DataSink sink;
      sink.write = [&](const char* data, std::size_t n) {
        piece.append(data, n);
        return true;
      };
      sink.is_writable = [] { return true; };
      sink.done = [&] { done = true; };
      const bool ok = !engine_.stopping && call(exchange->response, sink);
      exchange->response.content_provider_success_ = ok;
      asio::post(engine_.io, [self, ok, done, then, piece = std::move(piece)]() mutable {
        if (self->closed_) return;
        if (!ok) return self->Close();
        then(std::move(piece), done);
      });
    });
  }

  void PullSized(std::size_t offset, std::size_t end) {
    Pull(
        [offset, end](httplib::Response& r, httplib::DataSink& sink) {
          return r.content_provider_(offset, std::min(end - offset, kPieceBytes), sink);
        },
        [this, offset, end](std::string piece, bool) {
          if (piece.empty()) return Close();
          const std::size_t next = offset + std::min(piece.size(), end - offset);
          piece.resize(next - offset);
          out_.clear();
          out_.push_back(std::move(piece));
          WriteOut([this, next, end] { next < end ? PullSized(next, end) : Finish(); });
        });
  }

  void PullUnsized(std::size_t offset) {
    Pull([offset](httplib::Response& r,
                  httplib::DataSink& sink) { return r.content_provider_(offset, 0, sink); },
         [this, offset](std::string piece, bool done) {
           if (piece.empty()) return Finish();
           const std::size_t next = offset + piece.size();
           out_.clear();
           out_.push_back(std::move(piece));
           WriteOut([this, next, done] { done ? Finish() : PullUnsized(next); });
         });
  }

  void PullChunked(std::size_t offset) {
    Pull([offset](httplib::Response& r,
                  httplib::DataSink& sink) { return r.content_provider_(offset, 0, sink); },
         [this, offset](std::string piece, bool done) {
           const std::size_t next = offset + piece.size();
           out_.clear();
           if (!piece.empty()) out_.push_back(Chunk(piece));
           if (done) out_.push_back("0\r\n\r\n");
           WriteOut([this, next, done] { done ? Finish() : PullChunked(next); });
         });
  }

  // Writes out_ within the write time-out, then `then`.
  void WriteOut(std::function<void()> then) {
    std::vector<asio::const_buffer> buffers;
    for (const auto& piece : out_) buffers.push_back(asio::buffer(piece));
    writing_ = true;
    Arm(Ms(engine_.limits.write_timeout_ms), [this] { Close(); });
    WithStream([this, &buffers, &then](auto& stream) {
      asio::async_write(
          stream, buffers,
          [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t) {
            self->writing_ = false;
            if (self->closed_) return;
            if (ec) return self->Close();
            self->Disarm();
            then();
          });
    });
  }

  // After a response: the next request, or the end.
  void Finish() {
    exchange_.reset();
    header_.reset();
    if (keep_alive_ && !engine_.stopping) return AwaitRequest();
    Linger();
  }

  // The answer is out; what the client still sends is read and dropped
  // for a moment, so that it sees the answer before the connection closes.
  // Over TLS the end is said first (close_notify), so that a body that
  // ends with the connection is known to be whole; what comes after it is
  // dropped unread.
  void Linger() {
    Arm(kLingerTime, [this] { Close(); });
    if (!tls_) return EndSending();
    tls_->async_shutdown([self = shared_from_this()](error_code) {
      if (self->closed_) return;
      self->EndSending();
    });
  }
  void EndSending() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Drain();
  }
  void Drain() {
    socket_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (self->closed_) return;
                              self->lingered_ += n;
                              if (ec || self->lingered_ > kLingerBytes) return self->Close();
                              self->Drain();
                            });
  }

  // A stream: the producer's pieces go out as they come; the client's
  // side is watched for its leaving.
  void StartStream() {
    // What the kernel holds for a client that stopped reading is bounded
    // like what the stream holds, so that the write time-out comes soon.
    const int kernel =
        static_cast<int>(std::max<std::size_t>(engine_.limits.stream_backlog, 65536));
    error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(kernel), ignored);
    std::weak_ptr<Connection> weak = weak_from_this();
    asio::io_context& io = engine_.io;
    stream_->Attach([weak, &io] {
      asio::post(io, [weak] {
        if (auto self = weak.lock()) self->PumpStream();
      });
    });
    WatchClient();
  }

  void WatchClient() {
    WithStream([this](auto& stream) {
      stream.async_read_some(asio::buffer(sink_),
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               if (self->closed_) return;
                               if (ec) return self->Close();
                               self->WatchClient();
                             });
    });
  }

  void PumpStream() {
    if (closed_ || writing_ || !stream_) return;
    std::deque<std::string> pieces;
    const bool ended = stream_->Take(pieces);
    if (pieces.empty() && !ended) return;
    out_.clear();
    std::size_t payload = 0;
    for (auto& piece : pieces) {
      payload += piece.size();
      out_.push_back(Chunk(piece));
    }
    if (ended) out_.push_back("0\r\n\r\n");
    WriteOut([this, payload, ended] {
      if (!stream_) return;
      stream_->Wrote(payload);
      if (!ended) return PumpStream();
      // The last chunk is out: the client's leaving (watched) or the
      // linger time ends the connection.
      // (Over TLS too: the last chunk says the body is whole, and a
      // close_notify would read beside the watch of the client.)
      DetachStream();
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      Arm(kLingerTime, [this] { Close(); });
    });
  }

  void DetachStream() {
    if (!stream_) return;
    engine_.dropped_pieces += stream_->dropped();
    stream_->Detach();
    stream_.reset();
    engine_.streams--;
  }

  HttpEngine::Impl& engine_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  const std::string address_;
  const Admission admission_;
  const std::shared_ptr<TlsContext> tls_context_;  // kept while tls_ uses it
  std::optional<TlsStream> tls_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  std::shared_ptr<HttpExchange> exchange_;
  std::shared_ptr<HttpStream> stream_;
  std::vector<std::string> out_;  // what is being written
  char sink_[4096];               // what is read only to be dropped
  std::size_t lingered_ = 0;
  bool keep_alive_ = false;
  bool has_body_ = false;  // a body announced and not read
  bool timed_out_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

bool HttpEngine::Impl::Listen(const std::string& host, int& port, std::shared_ptr<TlsContext> tls,
                              std::string& why) {
  // Every connection is a descriptor: take what the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 1 << 20);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    why = "cannot listen on " + host + ": not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    why = std::string("cannot listen on ") + (tls ? "https://" : "http://") + host + ":" +
          std::to_string(port) + "/: " + ec.message();
    return false;
  }
  port = acceptor->local_endpoint().port();
  // Handed to the network thread, which may run already.
  asio::post(io, [this, acceptor = std::shared_ptr<tcp::acceptor>(std::move(acceptor)),
                  tls = std::move(tls)]() mutable {
    const bool secure = tls != nullptr;
    if (secure) tls_ = std::move(tls);
    listeners_.push_back(std::make_unique<Listener>(Listener{std::move(*acceptor), secure}));
    Accept(*listeners_.back());
  });
  if (!thread_.joinable())
    thread_ = std::thread([this] {
      kit::platform::NameThisThread("http");
      io.run();
    });
  return true;
}

void HttpEngine::Impl::SetTls(std::shared_ptr<TlsContext> tls) {
  asio::post(io, [this, tls = std::move(tls)]() mutable { tls_ = std::move(tls); });
}

void HttpEngine::Impl::Accept(Listener& listener) {
  tcp::acceptor& acceptor = listener.acceptor;
  acceptor.async_accept([this, &listener, &acceptor](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_memory) {
      LogWarning("http", "cannot accept a connection: " + ec.message());
      auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
      retry->async_wait([this, &listener, retry](error_code e) {
        if (!e && !stopping && listener.acceptor.is_open()) Accept(listener);
      });
      return;
    }
    if (!ec) Accepted(std::move(socket), listener.tls);
    if (acceptor.is_open()) Accept(listener);
  });
}

void HttpEngine::Impl::Accepted(tcp::socket socket, bool tls) {
  error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);
  std::string address = remote.address().to_string();
  std::size_t& from_here = per_address_[address];
  Connection::Admission admission = Connection::Admission::Full;
  if (from_here >= limits.max_connections_per_address ||
      live_.size() >= limits.max_connections + kReservedConnections)
    admission = Connection::Admission::Refused;
  else if (live_.size() >= limits.max_connections)
    admission = Connection::Admission::ReservedOnly;
  ++from_here;
  auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(address),
                                                 admission, tls ? tls_ : nullptr);
  live_.insert(connection.get());
  connections = live_.size();
  connection->Start();
}

void HttpEngine::Impl::Closed(Connection* connection, const std::string& address) {
  live_.erase(connection);
  connections = live_.size();
  const auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

void HttpEngine::Impl::Stop() {
  if (stopping.exchange(true)) return;
  if (thread_.joinable()) {
    std::promise<void> closed;
    asio::post(io, [this, &closed] {
      error_code ignored;
      for (auto& listener : listeners_) listener->acceptor.close(ignored);
      // Close() removes each from live_.
      std::vector<std::shared_ptr<Connection>> all;
      for (Connection* c : live_) all.push_back(c->shared_from_this());
      for (auto& c : all) c->Close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  workers.Stop();
  reserved.Stop();
  io.stop();
  if (thread_.joinable()) thread_.join();
  // What the closing left queued runs now, while everything it touches is
  // still there.
  io.restart();
  io.poll();
}

HttpEngine::HttpEngine(const HttpLimits& limits, const HttpRoutes& routes)
    : impl_(std::make_unique<Impl>(limits, routes)) {}

HttpEngine::~HttpEngine() { Stop(); }

bool HttpEngine::Listen(const std::string& host, int& port, std::string& why) {
  return impl_->Listen(host, port, nullptr, why);
}

bool HttpEngine::ListenTls(const std::string& host, int& port, std::shared_ptr<TlsContext> tls,
                           std::string& why) {
  return impl_->Listen(host, port, std::move(tls), why);
}

void HttpEngine::SetTls(std::shared_ptr<TlsContext> tls) { impl_->SetTls(std::move(tls)); }

void HttpEngine::Stop() { impl_->Stop(); }

HttpEngineCounts HttpEngine::counts() const { return impl_->counts(); }

}  // namespace kit::gateway
