#pragma once
// The motion-region exchange: a short-lived connection of the channel kind,
// opened for one GetMotionRegion or SetMotionRegion call. The server answers
// the login with "OK\r\n", a query with one line of four numbers and a
// setting with "OK\r\n". Whole calls are serialised.
#include <memory>
#include <mutex>
#include <string>

#include "channels/channel_link.h"
#include "channels/channel_timings.h"
#include "config/line_slot.h"

namespace vistrel {
class CommandLineClient;
}

namespace vistrel::channels {

struct MotionRegion {
  short lx = 0, ly = 0, rx = 0, ry = 0;
};

// The four numbers of a region reply: fields split at spaces, each read
// from its leading characters as a signed decimal (none: 0); missing fields
// are 0.
MotionRegion ParseMotionRegion(const std::string& line);

class MotionLink {
 public:
  MotionLink(CommandLineClient& client, const ChannelTimings& timings);
  ~MotionLink() { Close(); }
  MotionLink(const MotionLink&) = delete;
  MotionLink& operator=(const MotionLink&) = delete;

  // Connects to the client's device address, sends the login line and
  // starts the receive thread.
  bool Open(const char* name, const char* password, unsigned short port);
  void Close();

  bool Read(int mode, int region, MotionRegion& out);
  bool Write(int mode, int region, const MotionRegion& value);

  bool IsOpen() const;

 private:
  bool OpenRecord(int mode);
  bool SendLine(const std::string& line);
  // Waits for "OK\r\n"; other lines restart the wait.
  bool AwaitOk(int timeoutMs);
  bool NextReply(int timeoutMs, std::string& line);
  int ReplyTimeout() const;

  CommandLineClient& client_;
  const ChannelTimings& timings_;
  RetiredThreads retired_{timings_.stop_wait_ms};
  std::mutex call_lock_;     // one motion-region call at a time
  mutable std::mutex lock_;  // the connection and its reply slot
  ReceivingLink open_;
  std::shared_ptr<LineSlot> reply_;
};

}  // namespace vistrel::channels
