// Connection set-up, the receive thread and the end of an exchange.
#include "config/command_line_client.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/control_services.h"

namespace vistrel {
namespace {

void CopyText(char* field, const char* text) {
  const std::size_t length = text == nullptr ? 0 : strnlen(text, CommandLineClient::kTextSize - 1);
  if (length > 0) std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

CommandLineClient::~CommandLineClient() {
  // The channels close their links and stop their threads first.
  channels_.reset();
  EndExchange();
}

ChannelLinks& CommandLineClient::Channels(MakeChannels make) {
  std::call_once(channels_once_, [this, make] { channels_ = make(*this); });
  return *channels_;
}

void CommandLineClient::SetTimeout(std::int16_t milliseconds) {
  std::lock_guard<std::mutex> guard(settings_lock_);
  timeout_ms_ = milliseconds;
}

std::int16_t CommandLineClient::Timeout() const {
  std::lock_guard<std::mutex> guard(settings_lock_);
  return timeout_ms_;
}

void CommandLineClient::SetCredentials(const char* address, const char* user,
                                       const char* password) {
  std::lock_guard<std::mutex> guard(settings_lock_);
  CopyText(device_.address, address);
  CopyText(device_.user, user);
  CopyText(device_.password, password);
}

void CommandLineClient::SetRs485Credentials(const char* address, const char* user,
                                            const char* password) {
  std::lock_guard<std::mutex> guard(settings_lock_);
  CopyText(rs485_.address, address);
  CopyText(rs485_.user, user);
  CopyText(rs485_.password, password);
}

CommandLineClient::CredentialSet CommandLineClient::DeviceCredentials() const {
  std::lock_guard<std::mutex> guard(settings_lock_);
  return device_;
}

CommandLineClient::CredentialSet CommandLineClient::Rs485Credentials() const {
  std::lock_guard<std::mutex> guard(settings_lock_);
  return rs485_;
}

bool CommandLineClient::BeginExchange(const char* address, const char* user, const char* password) {
  // Whatever a previous exchange left goes first (EndExchange normally has).
  EndExchange();

  const bool connected = link_.ConnectTimed(address, kCommandPort, timings_.connect_wait_ms);
  link_.SetSendTimeout(timings_.send_timeout_ms);  // no effect without a socket
  if (!connected) {
    link_.Close();
    return false;
  }

  // The login line goes out whole in one send; the server's prompt is not
  // awaited and nothing answers the login itself.
  const std::string login =
      config::login_line(user == nullptr ? "" : user, password == nullptr ? "" : password);
  if (!link_.SendOnce(login.data(), static_cast<int>(login.size()))) {
    link_.Close();
    return false;
  }

  auto slot = std::shared_ptr<LineSlot>(new (std::nothrow) LineSlot);
  const int pause = timings_.pause_after_line_ms;
  TcpLink* link = &link_;
  const bool started =
      slot != nullptr &&
      receiver_.Start("cmdline", [link, slot, pause](WorkerThread::Context& thread) {
        if (thread.StopRequested()) return;
        char line[LineSlot::kCapacity + 1];
        // Ends when the server closes, the link is shut down locally, or a line
        // outgrows the slot.
        while (link->ReceiveLine(line, static_cast<int>(LineSlot::kCapacity))) {
          slot->Publish(line);
          // Gives the waiting side time to take the line before the next one,
          // and goes on waiting while it has not: a caller held up on a busy
          // machine would otherwise lose a reply to the line after it. The end
          // of the exchange cuts the pause short.
          if (thread.PauseUnlessStopped(pause)) return;
          while (slot->IsSignalled())
            if (thread.PauseUnlessStopped(1)) return;
        }
      });
  if (!started) {
    StopReceiver();
    link_.Close();
    return false;
  }
  slot_ = std::move(slot);
  return true;
}

bool CommandLineClient::SendCommandLine(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  // The server's line limit: a longer command never goes out, cut or whole.
  if (strnlen(text, config::kMaxCommandText + 1) > config::kMaxCommandText) return false;
  std::string line = text;
  line += "\r\n";
  return link_.SendOnce(line.data(), static_cast<int>(line.size()));
}

void CommandLineClient::StopReceiver() { receiver_.Stop(timings_.stop_wait_ms); }

void CommandLineClient::EndExchange() {
  // Waking the receive thread first lets it leave before the handle is
  // given back, so it never reads from a handle the system reuses.
  link_.Shutdown();
  StopReceiver();
  link_.Close();
  slot_.reset();
}

void CommandLineClient::ReportError(short code) {
  if (owner_ != nullptr) owner_->ReportError(code);
}

bool CommandLineClient::NextLine(int milliseconds, std::string& line) {
  return slot_ != nullptr && slot_->WaitAndTake(milliseconds, line);
}

}  // namespace vistrel
