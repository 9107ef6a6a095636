#pragma once
// The fixed waits and periods of the channels. The defaults are the
// product's; tests shorten them through CommandLineClient's channel state.
#include "config/tcp_link.h"

namespace vistrel::channels {

struct ChannelTimings {
  int connect_wait_ms = TcpLink::kConnectWaitMs;
  int send_timeout_ms = 1000;
  // Between tearing the event channel down and opening it again.
  int reconnect_pause_ms = 100;
  int heartbeat_first_ms = 1;
  int heartbeat_period_ms = 10000;
  // Longest wait for a channel thread to end (the RS485 thread has none).
  int stop_wait_ms = 5000;
  // After each line, so that the waiting side takes it before the next.
  int line_pause_ms = 10;
  int request_connect_wait_s = 10;
};

}  // namespace vistrel::channels
