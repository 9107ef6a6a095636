/*
 * Keeps the state that the service functions of all connections share. Faults, the RS485 model and
 * the bound ports sit behind one mutex and are handed out as copies, so a caller works on a
 * snapshot and holds no lock while it sends or sleeps. Record turns traffic into a log entry, and
 * Pause is a sleep that a server stop cuts short. The login checks read options, which is const
 * and needs no lock.
 */
#include "emulator/server_core.h"

#include <iostream>
#include <thread>

namespace emulator {

// Members are built in declaration order, so options must stay declared first: state, the log,
// media and faults_ read the member, as the argument has been moved from by then.
ServerCore::ServerCore(Options o)
    : options(std::move(o)),
      state(options),
      traffic_log(options.on_record, options.keep_records),
      media(state, options.speed, options.audio_payload_ms, options.stamp_send_time,
            options.loop_frames),
      faults_(options.faults),
      model_(DefaultRs485Model()) {}

Faults ServerCore::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void ServerCore::set_faults(const Faults& f) {
  std::lock_guard lock(mutex_);
  faults_ = f;
}

// The change runs under mutex_, so two updates cannot overwrite each other. It must not call
// faults() or another locking accessor, because the mutex is not recursive.
void ServerCore::update_faults(const std::function<void(Faults&)>& change) {
  std::lock_guard lock(mutex_);
  change(faults_);
}

Rs485Model ServerCore::rs485_model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void ServerCore::set_rs485_model(Rs485Model model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

namespace {
uint16_t Ports::*PortOf(Channel channel) {
  switch (channel) {
    case Channel::command: return &Ports::command;
    case Channel::event: return &Ports::event;
    case Channel::motion: return &Ports::motion;
    case Channel::rs485: return &Ports::rs485;
    default: return &Ports::http;  // every other channel lives on the http port
  }
}
}  // namespace

void ServerCore::set_bound_port(Channel channel, uint16_t port) {
  std::lock_guard lock(mutex_);
  bound_.*PortOf(channel) = port;
}

uint16_t ServerCore::bound_port(Channel channel) const {
  std::lock_guard lock(mutex_);
  return bound_.*PortOf(channel);
}

Ports ServerCore::bound_ports() const {
  std::lock_guard lock(mutex_);
  return bound_;
}

bool ServerCore::RefuseBridgePort(int port) {
  const std::string clash = BridgePortClash(bound_ports(), port);
  if (!clash.empty()) std::cerr << "vsemu: " << clash << "\n";
  return !clash.empty();
}

std::string BridgePortClash(const Ports& ports, int port) {
  const struct {
    uint16_t Ports::*field;
    const char* name;
  } services[] = {{&Ports::http, "http"},
                  {&Ports::command, "command"},
                  {&Ports::event, "event"},
                  {&Ports::motion, "motion"}};
  // Port 0 clashes with nothing, which also keeps it from matching services whose port is still 0.
  if (port == 0) return "";
  for (const auto& s : services) {
    if (ports.*s.field == port) {
      return "the RS485 bridge cannot take port " + std::to_string(port) + ": it is the " + s.name +
             " port";
    }
  }
  return "";
}

void ServerCore::Record(const Connection& c, uint64_t id, Channel channel, Kind kind,
                        std::string text, std::string raw) {
  emulator::Record r;
  r.channel = channel;
  r.kind = kind;
  r.text = std::move(text);
  r.raw = std::move(raw);
  r.peer = c.peer();
  r.port = c.local_port();
  r.connection = id;
  traffic_log.Add(std::move(r));
}

// Sleeps in slices of at most 20 ms, so a stop is noticed soon even in a long wait: 50 ms becomes
// about 20, 20 and 10. A zero or negative time skips the loop and just reports whether the server
// is stopping.
bool ServerCore::Pause(std::chrono::milliseconds ms) const {
  auto until = std::chrono::steady_clock::now() + ms;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping.load()) return false;
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return !stopping.load();
}

bool ServerCore::IsAccount(std::string_view login) const {
  return login == options.user + ":" + options.password;
}

bool ServerCore::IsChannelAccount(std::string_view login) const {
  return login == options.channel_user + ":" + options.channel_password;
}

std::string StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0'))
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace emulator
