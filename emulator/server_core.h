#pragma once
// What every service of the server shares: options, faults, settings, the
// traffic log, the encoder hub and the open event channels.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "emulator/catalogue.h"
#include "emulator/connection.h"
#include "emulator/device_state.h"
#include "emulator/emulator.h"
#include "emulator/event_hub.h"
#include "emulator/media_producer.h"
#include "emulator/traffic_log.h"

namespace emulator {

class ServerCore final : public CommandHost {
 public:
  explicit ServerCore(Options o);

  const Options options;
  std::atomic<bool> stopping{false};
  DeviceState state;
  TrafficLog traffic_log;
  MediaHub media;
  EventHub events;
  std::atomic<uint64_t> connections{0};
  std::atomic<int> stream_clients{0};
  std::atomic<uint64_t> video_frames{0};
  std::atomic<bool> rs485_port_changed{false};

  Faults faults() const;
  void set_faults(const Faults& f);
  void update_faults(const std::function<void(Faults&)>& change);
  Rs485Model rs485_model() const;
  void set_rs485_model(Rs485Model model);
  // The ports the listeners are bound to (0 until bound); the shared http
  // port for the channels that live on it.
  void set_bound_port(Channel channel, uint16_t port);
  uint16_t bound_port(Channel channel) const;
  Ports bound_ports() const;

  void Record(const Connection& c, uint64_t id, Channel channel, Kind kind, std::string text,
              std::string raw);
  // Sleeps; false if the server stops meanwhile.
  bool Pause(std::chrono::milliseconds ms) const;
  // "user:password" against the device account or the channel account.
  bool IsAccount(std::string_view login) const;
  bool IsChannelAccount(std::string_view login) const;

  // CommandHost
  int live_viewers() const override { return stream_clients.load(); }
  bool busy() const override { return faults().busy_answers; }
  void RequestKeyFrame() override { media.RequestKeyFrame(); }
  void Rs485PortChanged() override { rs485_port_changed = true; }
  bool RefuseBridgePort(int port) override;

 private:
  mutable std::mutex mutex_;  // faults, model and bound ports
  Faults faults_;
  Rs485Model model_;
  Ports bound_{0, 0, 0, 0, 0};
};

// Limit of one received line on every text channel.
inline constexpr size_t kMaxLine = 4096;

// The line without its CR, LF (and NUL) ending.
std::string StripLineEnd(std::string_view line);

// One function per listening port.
void ServeCommandPort(ServerCore& core, Connection& c, uint64_t id);
void ServeHttpPort(ServerCore& core, Connection& c, uint64_t id);
void ServeEventPort(ServerCore& core, Connection& c, uint64_t id);
void ServeMotionPort(ServerCore& core, Connection& c, uint64_t id);
void ServeRs485Port(ServerCore& core, Connection& c, uint64_t id);

// Sessions reached from the http port's first line as well.
void RunConsole(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                const std::string& raw);
void RunStream(ServerCore& core, Connection& c, uint64_t id);
void RunEventChannel(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                     const std::string& raw);
void RunMotionExchange(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                       const std::string& raw);

}  // namespace emulator
