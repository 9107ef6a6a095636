#pragma once
// Everything the channels keep in the control's command-line client: the
// event channel, the motion-region link, the RS485 bridge and the PTZ
// request worker. The client makes it on first use and destroys it with
// itself, at the control's release: the event channel and the bridge are
// closed and the worker's thread is stopped then.
#include "channels/channel_timings.h"
#include "channels/event_channel.h"
#include "channels/motion_link.h"
#include "channels/request_worker.h"
#include "channels/rs485_bridge.h"
#include "config/command_line_client.h"

namespace vistrel::channels {

class ChannelState final : public ChannelLinks {
 public:
  explicit ChannelState(CommandLineClient& client);
  ~ChannelState() override;

  // Read when an operation starts; tests shorten them before using the
  // channels.
  ChannelTimings timings;
  EventChannel events;
  MotionLink motion;
  Rs485Bridge rs485;
  RequestWorker ptz;
};

// The channel state of a client.
ChannelState& StateOf(CommandLineClient& client);

}  // namespace vistrel::channels
