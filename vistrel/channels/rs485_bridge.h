#pragma once
// The RS485 pass-through: each Send opens a fresh connection to the
// server's bridge port (as "rs485 show port" gives it), sends the bytes, and
// a receive thread collects the answer until the connection ends and hands
// it to the host as hexadecimal text. At most one bridge connection exists;
// the next Send or Close ends the previous one, whose answer is reported
// first.
//
// The host's handler runs on the receive thread and may call Send or Close
// from there: the thread is then let go without a wait and ends when the
// handler returns. Threads are waited for without a limit (closing the
// connection first makes them end), but never while a lock is held.
#include <mutex>

#include "channels/channel_link.h"
#include "channels/channel_timings.h"

namespace vistrel {
class CommandLineClient;
}

namespace vistrel::channels {

class Rs485Bridge {
 public:
  // Largest answer reported; a longer one is dropped.
  static constexpr int kAnswerCapacity = 2048;

  Rs485Bridge(CommandLineClient& client, const ChannelTimings& timings);
  ~Rs485Bridge() { Close(); }
  Rs485Bridge(const Rs485Bridge&) = delete;
  Rs485Bridge& operator=(const Rs485Bridge&) = delete;

  bool Send(const unsigned char* bytes, int count);
  void Close();
  bool IsOpen() const;

 private:
  CommandLineClient& client_;
  const ChannelTimings& timings_;
  RetiredThreads retired_{
      timings_.stop_wait_ms};  // destroyed last: waits for receivers still in a handler
  mutable std::mutex lock_;
  ReceivingLink open_;
  bool open_flag_ = false;
};

}  // namespace vistrel::channels
