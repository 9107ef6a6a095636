#pragma once
// A long-lived response (MJPEG, server-sent events, a live video stream)
// that its producer pushes from a thread of its own, while the server's
// network thread sends it: no thread waits on the client. A client that
// reads slower than the producer writes gets pieces dropped once more than
// the backlog is unsent, and is closed when it takes nothing for the write
// time-out.
//
//   auto stream = http.OpenStream(res, "text/event-stream");   // in a handler
//   ...
//   if (stream->Write(piece) == HttpStream::Sent::Closed) forget(stream);
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kit::gateway {

class HttpStream {
 public:
  enum class Sent { Queued, Dropped, Closed };

  explicit HttpStream(std::size_t backlog_limit) : backlog_limit_(backlog_limit) {}
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Queues one piece (a chunk of the reply); never blocks. Dropped: the
  // client has more than the backlog unsent and this piece is not sent.
  Sent Write(std::string piece);
  // The response ends after what is queued.
  void End();
  // False once the client left, the server stopped or End() was called.
  bool open() const;
  std::size_t backlog() const;
  std::size_t dropped() const;

  // The server's side: it is woken when pieces come, takes them, and
  // tells what was sent.
  void Attach(std::function<void()> wake);
  // Everything queued, moved into `out`; true when the response has ended.
  bool Take(std::deque<std::string>& out);
  void Wrote(std::size_t bytes);
  // The connection is gone: Write() answers Closed from now on.
  void Detach();

 private:
  const std::size_t backlog_limit_;
  mutable std::mutex mutex_;  // everything below
  std::deque<std::string> queue_;
  std::size_t unsent_ = 0;  // queued and being written
  std::size_t dropped_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  bool wake_pending_ = false;
  std::function<void()> wake_;
};

}  // namespace kit::gateway
