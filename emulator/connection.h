#pragma once
// One accepted TCP connection: buffered line and byte reads that give up when
// the server stops, and whole-buffer sends that never raise SIGPIPE.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace emulator {

class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& peer() const { return peer_; }
  uint16_t local_port() const { return local_port_; }

  enum class Read { ok, timeout, closed, too_long };
  // Reads through the next LF (kept in `line`). `closed`: the peer closed or
  // the server stops (`line` holds what came); `too_long`: `limit` bytes
  // came without an LF (`line` holds them); `timeout` (negative: none): the
  // bytes of an incomplete line stay buffered for the next call.
  Read ReadLine(std::string& line, size_t limit,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Waits up to `timeout` and hands out what arrived (at most `limit` bytes,
  // possibly none); false when the peer closed or the server stops.
  bool ReadSome(std::string& data, size_t limit, std::chrono::milliseconds timeout);

  bool Send(std::string_view data);
  void Close();

 private:
  // Waits up to `ms` (negative: until stop) for readable data; 1 ready,
  // 0 time-out, -1 closed/stopping.
  int WaitReadable(std::chrono::milliseconds ms);
  bool Fill(std::chrono::milliseconds ms);  // false: closed or stopping

  int fd_;
  const std::atomic<bool>& stopping_;
  std::string peer_;
  uint16_t local_port_ = 0;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace emulator
