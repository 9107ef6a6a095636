#include "emulator/server_core.h"

#include <thread>

namespace emulator {

ServerCore::ServerCore(Options o)
    : options(std::move(o)),
      state(options),
      traffic_log(options.on_record, options.keep_records),
      media(state, options.speed, options.audio_payload_ms),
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

void ServerCore::Record(const Connection& c, uint64_t id, Channel channel, Kind kind, std::string text,
                        std::string raw) {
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

bool ServerCore::Pause(std::chrono::milliseconds ms) const {
  auto until = std::chrono::steady_clock::now() + ms;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping.load()) return false;
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return !stopping.load();
}

bool ServerCore::IsAccount(std::string_view login) const { return login == options.user + ":" + options.password; }

bool ServerCore::IsChannelAccount(std::string_view login) const {
  return login == options.channel_user + ":" + options.channel_password;
}

std::string StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace emulator
