#pragma once
// A raw TCP connection to an HTTP server, for tests and benchmarks that send
// what no HTTP client would: a byte at a time, header blocks without end,
// bodies larger than anything allowed, responses never read.
//
//   RawHttpConnection c(host, 8080);
//   c.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
//   EXPECT_EQ(c.ReadStatus(1s), 200);
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kit::gateway::test {

class RawHttpConnection {
 public:
  // Connects (from `source` when given); ok() tells whether it did.
  // `receive_buffer` > 0 shrinks the socket's receive buffer first.
  RawHttpConnection(const std::string& host, int port, const std::string& source = {},
                    int receive_buffer = 0);
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends what the socket takes of `bytes` within `timeout`; false when the
  // peer closed or not all went. sent() counts every byte taken so far.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout);
  std::size_t sent() const { return sent_; }
  // The status of the answer (reading its head and, when it says how long
  // it is, its body); 0 when none came within `timeout` or the peer
  // closed first. What was read goes to `text`.
  int ReadStatus(std::chrono::milliseconds timeout, std::string* text = nullptr);
  // Reads and drops what is there within `timeout`; the bytes read, and
  // `closed` when the peer closed.
  std::size_t Drain(std::chrono::milliseconds timeout, bool& closed);
  // True when the peer closes within `timeout` (what it sends is dropped).
  bool WaitForClose(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::size_t sent_ = 0;
  std::string received_;
};

// GET `path` on a connection of its own, with `authorization` when given:
// the status (0: none within `timeout`) and how long the answer took.
struct TimedReply {
  int status = 0;
  double milliseconds = 0;
};
TimedReply TimedGet(const std::string& host, int port, const std::string& path,
                    const std::string& authorization, std::chrono::milliseconds timeout);

}  // namespace kit::gateway::test
