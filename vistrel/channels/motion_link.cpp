#include "channels/motion_link.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "channels/channel_account.h"
#include "config/command_line_client.h"
#include "core/command_row.h"

namespace vistrel::channels {
namespace {

constexpr std::string_view kOk = "OK\r\n";
constexpr int kLineCapacity = static_cast<int>(LineSlot::kCapacity);

// Text without a leading number gives 0, and the line end after the last field stops the parse.
// The clamp to int makes an oversized number come out the same whether long has 32 or 64 bits.
short LeadingNumber(const std::string& field) {
  long value = std::strtol(field.c_str(), nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<short>(static_cast<int>(value));
}

}  // namespace

// Runs of spaces count as one separator: "10 20  30\r\n" fills 10, 20 and 30, and the fourth value
// stays 0. Fields after the fourth are ignored.
MotionRegion ParseMotionRegion(const std::string& line) {
  short values[4] = {0, 0, 0, 0};
  std::size_t field = 0;
  std::size_t at = 0;
  while (field < 4) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const std::size_t end = line.find(' ', at);
    values[field++] =
        LeadingNumber(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return {values[0], values[1], values[2], values[3]};
}

MotionLink::MotionLink(CommandLineClient& client, const ChannelTimings& timings)
    : client_(client), timings_(timings) {}

bool MotionLink::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return open_.link != nullptr && open_.link->tcp().IsOpen();
}

int MotionLink::ReplyTimeout() const { return client_.Timeout() < 0 ? 0 : client_.Timeout(); }

bool MotionLink::Open(const char* name, const char* password, unsigned short port) {
  Close();
  const CommandLineClient::CredentialSet device = client_.DeviceCredentials();
  ReceivingLink fresh;
  fresh.link = std::make_shared<SharedLink>();
  TcpLink& tcp = fresh.link->tcp();
  const bool connected = tcp.ConnectTimed(device.address, port, timings_.connect_wait_ms);
  tcp.SetSendTimeout(timings_.send_timeout_ms);
  if (!connected) {
    fresh.link->Close();
    return false;
  }
  const std::string login =
      config::login_line(name != nullptr ? name : "", password != nullptr ? password : "");
  if (!fresh.link->Send(login.data(), static_cast<int>(login.size()))) {
    fresh.link->Close();
    return false;
  }

  auto reply = std::make_shared<LineSlot>();
  std::shared_ptr<SharedLink> link = fresh.link;
  const int pause = timings_.line_pause_ms;
  fresh.receiver = std::make_unique<WorkerThread>();
  const bool started =
      fresh.receiver->Start("motion", [link, reply, pause](WorkerThread::Context& thread) {
        if (thread.StopRequested()) return;
        char line[kLineCapacity + 1];
        while (link->tcp().ReceiveLine(line, kLineCapacity)) {
          reply->Publish(line);
          if (thread.PauseUnlessStopped(pause)) return;
        }
      });
  if (!started) {
    fresh.receiver.reset();
    fresh.TearDown(timings_.stop_wait_ms, retired_);
    return false;
  }
  ReceivingLink previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(open_, std::move(fresh));
    reply_ = std::move(reply);
  }
  previous.TearDown(timings_.stop_wait_ms, retired_);
  return true;
}

void MotionLink::Close() {
  ReceivingLink open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(open_, open);
    reply_.reset();
  }
  open.TearDown(timings_.stop_wait_ms, retired_);
}

bool MotionLink::SendLine(const std::string& line) {
  // The copied pointer keeps the link alive during the send, so a Close on another thread neither
  // waits for the lock nor frees the link under it.
  std::shared_ptr<SharedLink> link;
  {
    std::lock_guard<std::mutex> guard(lock_);
    link = open_.link;
  }
  return link != nullptr && link->Send(line.data(), static_cast<int>(line.size()));
}

bool MotionLink::NextReply(int timeoutMs, std::string& line) {
  std::shared_ptr<LineSlot> reply;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reply = reply_;
  }
  return reply != nullptr && reply->WaitAndTake(timeoutMs, line);
}

bool MotionLink::AwaitOk(int timeoutMs) {
  std::string line;
  while (NextReply(timeoutMs, line))
    if (line == kOk) return true;
  return false;
}

bool MotionLink::OpenRecord(int mode) {
  // The name and password strings are temporaries that last until Open returns, which is long
  // enough because Open builds the login line from them before it returns.
  const ChannelLogin& record = ChannelLoginRecord(ChannelKind::Motion, mode);
  const ChannelAccount account = CurrentChannelAccount();
  return Open(ChannelLoginName(record, account).c_str(), ChannelLoginPassword(account).c_str(),
              record.port);
}

bool MotionLink::Read(int mode, int region, MotionRegion& out) {
  std::lock_guard<std::mutex> call(call_lock_);
  const int timeout = ReplyTimeout();
  bool result = false;
  std::string line;
  // The login's OK has to be taken before the query goes out. Otherwise NextReply could return it
  // as the region line, and "OK" would parse as four zeros and count as success.
  if (OpenRecord(mode) && AwaitOk(timeout) &&
      SendLine("GET MOTION REGION " + std::to_string(region) + "\r\n") &&
      NextReply(timeout, line)) {
    // "FAIL" and any other line are read the same way: as zeros where there
    // is no number.
    out = ParseMotionRegion(line);
    result = true;
  }
  Close();
  return result;
}

bool MotionLink::Write(int mode, int region, const MotionRegion& value) {
  std::lock_guard<std::mutex> call(call_lock_);
  const int timeout = ReplyTimeout();
  // The longest line has 59 characters: 18 of fixed text, 11 for the region, 24 for four shorts, 4
  // spaces and the line end.
  char command[96];
  std::snprintf(command, sizeof command, "SET MOTION REGION %d %d %d %d %d\r\n", region, value.lx,
                value.ly, value.rx, value.ry);
  // The first OK answers the login and the second the setting; the chain stops at the first step
  // that fails, and Close follows in either case.
  const bool result = OpenRecord(mode) && AwaitOk(timeout) && SendLine(command) && AwaitOk(timeout);
  Close();
  return result;
}

}  // namespace vistrel::channels
