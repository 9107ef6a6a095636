#include "onvif/serial_exchange.h"

#include <cctype>

namespace kit::gateway::onvif {

std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int value = 0;
    for (char c : digits.substr(i, 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 +
              (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    out += static_cast<char>(value);
  }
  return out;
}

SerialExchange::SerialExchange(CameraHub& hub, std::chrono::milliseconds quiet)
    : hub_(hub), quiet_(quiet) {}

std::shared_ptr<SerialExchange::Port> SerialExchange::PortOf(const std::string& camera) {
  std::lock_guard lock(mutex_);
  auto& port = ports_[camera];
  if (!port) port = std::make_shared<Port>();
  return port;
}

void SerialExchange::OnRs485Received(const std::string& camera, const std::string& text) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(camera);
    if (it == ports_.end()) return;
    port = it->second;
  }
  const auto bytes = FromHex(text);
  if (!bytes) return;
  {
    std::lock_guard lock(port->mutex);
    if (!port->waiting) return;
    port->answer += *bytes;
  }
  port->grew.notify_all();
}

CommandResult SerialExchange::Exchange(const std::string& camera, const SerialRequest& request,
                                       std::string& answer) {
  const std::shared_ptr<Port> port = PortOf(camera);
  std::lock_guard one_at_a_time(port->exchange);
  {
    std::lock_guard lock(port->mutex);
    port->answer.clear();
    port->waiting = true;
  }
  const CommandResult sent = hub_.Rs485Send(camera, ToHex(request.bytes));
  std::unique_lock lock(port->mutex);
  if (!sent.ok()) {
    port->waiting = false;
    return sent;
  }
  auto complete = [&] {
    const std::string& a = port->answer;
    if (request.length > 0 && a.size() >= request.length) return true;
    return !request.delimiter.empty() && a.size() >= request.delimiter.size() &&
           a.compare(a.size() - request.delimiter.size(), std::string::npos, request.delimiter) ==
               0;
  };
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  port->grew.wait_until(lock, deadline, [&] { return !port->answer.empty(); });
  // More may follow in pieces: wait for the rest while it keeps coming.
  while (!port->answer.empty() && !complete()) {
    const size_t had = port->answer.size();
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + quiet_);
    port->grew.wait_until(lock, until, [&] { return port->answer.size() != had; });
    if (port->answer.size() == had) break;
  }
  port->waiting = false;
  answer = port->answer;
  if (request.length > 0 && answer.size() > request.length) answer.resize(request.length);
  return CommandResult::Ok();
}

}  // namespace kit::gateway::onvif
