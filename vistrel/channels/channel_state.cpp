// The channel operations of the command-line client: each forwards to the
// part of the channel state that carries it.
#include "channels/channel_state.h"

namespace vistrel {

ChannelLinks& CommandLineClient::Channels() {
  std::call_once(channels_once_, [this] { channels_ = std::make_unique<channels::ChannelState>(*this); });
  return *channels_;
}

bool CommandLineClient::ConnectEventChannel(int mode) { return channels::StateOf(*this).events.Connect(mode); }

void CommandLineClient::DisconnectEventChannel() { channels::StateOf(*this).events.Disconnect(); }

bool CommandLineClient::OpenMotionLink(const char* name, const char* password, unsigned short port) {
  return channels::StateOf(*this).motion.Open(name, password, port);
}

void CommandLineClient::CloseMotionLink() { channels::StateOf(*this).motion.Close(); }

bool CommandLineClient::ReadMotionRegion(int mode, int region, short* lx, short* ly, short* rx, short* ry) {
  channels::MotionRegion value;
  if (!channels::StateOf(*this).motion.Read(mode, region, value)) return false;
  if (lx != nullptr) *lx = value.lx;
  if (ly != nullptr) *ly = value.ly;
  if (rx != nullptr) *rx = value.rx;
  if (ry != nullptr) *ry = value.ry;
  return true;
}

bool CommandLineClient::WriteMotionRegion(int mode, int region, short lx, short ly, short rx, short ry) {
  return channels::StateOf(*this).motion.Write(mode, region, {lx, ly, rx, ry});
}

bool CommandLineClient::SendRS485(const unsigned char* bytes, int count) {
  return channels::StateOf(*this).rs485.Send(bytes, count);
}

void CommandLineClient::CloseRS485() { channels::StateOf(*this).rs485.Close(); }

namespace channels {

ChannelState::ChannelState(CommandLineClient& client)
    : events(client, timings), motion(client, timings), rs485(client, timings), ptz(client, timings) {}

ChannelState::~ChannelState() {
  // The worker first: it is the one thread that may still be connecting.
  ptz.Stop();
  events.Disconnect();
  rs485.Close();
  motion.Close();
}

ChannelState& StateOf(CommandLineClient& client) { return static_cast<ChannelState&>(client.Channels()); }

}  // namespace channels
}  // namespace vistrel
