#include "channels/rs485_bridge.h"

#include <string>
#include <utility>

#include "channels/hex_text.h"
#include "config/command_call.h"
#include "config/command_line_client.h"
#include "core/catalogue_rows.h"
#include "core/control_services.h"
#include "core/error_codes.h"

namespace vistrel::channels {

Rs485Bridge::Rs485Bridge(CommandLineClient& client, const ChannelTimings& timings)
    : client_(client), timings_(timings) {}

bool Rs485Bridge::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return open_flag_;
}

void Rs485Bridge::Close() {
  ReceivingLink open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(open_, open);
    open_flag_ = false;
  }
  open.TearDown(WorkerThread::kNoLimit, retired_);
}

bool Rs485Bridge::Send(const unsigned char* bytes, int count) {
  Close();

  config::CommandResult port;
  if (!config::run_command(client_, config::cmd::rs485_show_port, -1, {}, port)) {
    client_.ReportError(kErrorRs485Port);
    return false;
  }

  const CommandLineClient::CredentialSet rs485 = client_.Rs485Credentials();
  ReceivingLink fresh;
  fresh.link = std::make_shared<SharedLink>();
  if (!fresh.link->tcp().ConnectTimed(rs485.address, static_cast<unsigned short>(port.number),
                                      timings_.connect_wait_ms)) {
    fresh.link->Close();
    client_.ReportError(kErrorRs485Connect);
    return false;
  }

  ControlServices* owner = client_.Owner();
  std::shared_ptr<SharedLink> link = fresh.link;
  fresh.receiver = std::make_unique<WorkerThread>();
  // No early look at the stop flag: a thread first scheduled after the next
  // Send or Close has begun still owes the host this Send's one report, of
  // what the connection had brought by then. The link stays open until the
  // thread has ended.
  const bool started = fresh.receiver->Start("rs485", [link, owner](WorkerThread::Context&) {
    char answer[kAnswerCapacity + 1];
    int count = 0;
    // The answer ends with the connection: the server closes it, or the
    // next Send or Close here. One that outgrows the buffer is dropped.
    if (!link->tcp().ReceiveUntilClosed(answer, kAnswerCapacity, &count)) return;
    const std::string text = HexFromBytes(answer, count) + "\r\n";
    if (owner != nullptr) owner->ReportRS485Received(text.c_str(), "");
  });
  if (!started) {
    fresh.receiver.reset();
    fresh.TearDown(WorkerThread::kNoLimit, retired_);
    client_.ReportError(kErrorRs485Thread);
    return false;
  }

  // In place before the bytes go out, so that a Close made as soon as the
  // answer is reported finds it. A connection another thread opened
  // meanwhile is ended.
  ReceivingLink previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(open_, std::move(fresh));
  }
  previous.TearDown(WorkerThread::kNoLimit, retired_);

  if (!link->Send(reinterpret_cast<const char*>(bytes), count)) {
    // The connection and its thread stay; the thread reports when the
    // connection is next closed.
    client_.ReportError(kErrorRs485Send);
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (open_.link == link) open_flag_ = true;
  return true;
}

}  // namespace vistrel::channels
