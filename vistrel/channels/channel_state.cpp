// The channel state of a command-line client: made on first use, closed in
// order at the client's end.
#include "channels/channel_state.h"

namespace vistrel::channels {

ChannelState::ChannelState(CommandLineClient& client)
    : events(client, timings),
      motion(client, timings),
      rs485(client, timings),
      ptz(client, timings) {}

ChannelState::~ChannelState() {
  // The worker first: it is the one thread that may still be connecting.
  ptz.Stop();
  events.Disconnect();
  rs485.Close();
  motion.Close();
}

ChannelState& StateOf(CommandLineClient& client) {
  return static_cast<ChannelState&>(
      client.Channels([](CommandLineClient& owner) -> std::unique_ptr<ChannelLinks> {
        return std::make_unique<ChannelState>(owner);
      }));
}

}  // namespace vistrel::channels
