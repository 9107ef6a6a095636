#pragma once
// The three channel objects of one control, linked to a stand-in control
// that records the host events, and a real command-line client with short
// channel periods, against the simulated server on an address of its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../config/fake_control.h"
#include "channels/channel_state.h"
#include "channels/event_channel_config.h"
#include "channels/ptz_ctl.h"
#include "channels/rs485_config.h"
#include "config/command_line_client.h"
#include "emulator/emulator.h"

namespace channels_test {

using namespace std::chrono_literals;

// Reply waits of these tests: short, so that a silent server costs little.
inline constexpr short kReplyTimeoutMs = 300;

// The control as the channels see it, with the host's two text events kept
// in order and an optional handler that runs on the reporting thread, as a
// host's sink would.
class HostControl : public config_test::FakeControl {
 public:
  using Handler = std::function<void(const std::string& text)>;

  void ReportEventChannelReported(const char* text, const char* reserved) override;
  void ReportRS485Received(const char* text, const char* reserved) override;

  void OnEvent(Handler handler);
  void OnRs485(Handler handler);

  std::vector<std::string> events() const;
  std::vector<std::string> rs485() const;
  // Waits until at least `count` of them have arrived.
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds wait = 3s) const;
  bool WaitForRs485(std::size_t count, std::chrono::milliseconds wait = 3s) const;
  // Waits until the handlers have returned from `count` reports.
  bool WaitForHandled(std::size_t count, std::chrono::milliseconds wait = 3s) const;
  // Every report so far had an empty reserved text.
  bool reserved_always_empty() const;

 private:
  void Record(std::vector<std::string>& into, const Handler& handler, const char* text,
              const char* reserved);

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> events_;
  std::vector<std::string> rs485_;
  Handler on_event_;
  Handler on_rs485_;
  bool reserved_empty_ = true;
  std::size_t handled_ = 0;
};

emulator::Options ServerOptions();

// A linked client and objects; the server is the caller's.
struct Channels {
  explicit Channels(const std::string& address);
  ~Channels();

  vistrel::channels::ChannelState& state() { return vistrel::channels::StateOf(client); }

  HostControl control;
  vistrel::CommandLineClient client;
  vistrel::channels::ZelVSEventChannelConfig* events =
      new vistrel::channels::ZelVSEventChannelConfig;
  vistrel::channels::ZelVSRS485Config* rs485 = new vistrel::channels::ZelVSRS485Config;
  vistrel::channels::ZelVSPTZCtl* ptz = new vistrel::channels::ZelVSPTZCtl;
};

// The simulated server, started, and the channels against it.
struct Device {
  Device() : Device(ServerOptions()) {}
  explicit Device(emulator::Options options);

  emulator::Server server;
  Channels channels;
  const std::string& address() const { return server.options().bind; }
};

// A BSTR for the length of a call.
class Text {
 public:
  explicit Text(const std::string& text);
  ~Text();
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

std::string TakeText(BSTR text);  // frees it

}  // namespace channels_test
