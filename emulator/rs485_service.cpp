// The RS485 bridge: the bytes of one request go to the device model, its
// answer comes back after the model's delay, and the bridge closes the
// connection. An answer slower than the bridge's receive time-out
// ("rs485 recvtimeout") is lost, as the serial side would lose it.
#include <string>

#include "emulator/server_core.h"

namespace emulator {
namespace {

constexpr int kQuietGapMs = 10;  // a pause this long ends a request
constexpr size_t kMaxRequest = 4096;

}  // namespace

Rs485Model DefaultRs485Model() {
  Rs485Model m;
  m.answer = [](const std::string& request) {
    std::string answer = request;
    for (char& b : answer) b = static_cast<char>(~static_cast<unsigned char>(b));
    return answer;
  };
  m.delay = std::chrono::milliseconds(20);
  return m;
}

void ServeRs485Port(ServerCore& core, Connection& c, uint64_t id) {
  core.Record(c, id, Channel::rs485, Kind::connect, "", "");
  std::string request, chunk;
  // The first byte may take as long as the client likes; then a short pause ends the request.
  while (request.empty()) {
    if (!c.ReadSome(chunk, kMaxRequest, std::chrono::milliseconds(1000))) return;
    request += chunk;
  }
  while (request.size() < kMaxRequest &&
         c.ReadSome(chunk, kMaxRequest - request.size(), std::chrono::milliseconds(kQuietGapMs)) &&
         !chunk.empty())
    request += chunk;
  core.Record(c, id, Channel::rs485, Kind::bytes, request, request);

  Rs485Model model = core.rs485_model();
  std::string answer = model.answer ? model.answer(request) : std::string();
  auto limit = std::chrono::milliseconds(core.state.GetInt("rs485.recvtimeout", 500));
  if (model.delay > limit) {
    core.Pause(limit);
    return;
  }
  if (!core.Pause(model.delay)) return;
  if (!answer.empty()) c.Send(answer);
}

}  // namespace emulator
