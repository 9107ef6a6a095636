#include "channels/event_channel.h"

#include <string>

#include "channels/channel_account.h"
#include "config/command_line_client.h"
#include "config/line_slot.h"
#include "core/command_row.h"
#include "core/control_services.h"
#include "kernel/sleep.h"
#include "timer/waitable_timer.h"

namespace vistrel::channels {
namespace {

constexpr char kHeartbeat[] = "HEART\r\n";
constexpr int kLineCapacity = static_cast<int>(LineSlot::kCapacity);
constexpr int64_t kHundredNsPerMs = 10000;

}  // namespace

std::shared_ptr<SharedLink> EventChannel::Current::link() const {
  std::lock_guard<std::mutex> guard(lock);
  return open.link;
}

EventChannel::EventChannel(CommandLineClient& client, const ChannelTimings& timings)
    : client_(client), timings_(timings) {}

EventChannel::~EventChannel() {
  Disconnect();
  std::unique_ptr<Heartbeat> heartbeat;
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    heartbeat = std::move(current_->heartbeat);
  }
  LetGo(std::move(heartbeat));
}

void EventChannel::LetGo(std::unique_ptr<Heartbeat> heartbeat) const {
  if (!heartbeat) return;
  heartbeat->thread.SetFinalWait(timings_.stop_wait_ms);
  heartbeat.reset();
}

bool EventChannel::IsOpen() const {
  std::shared_ptr<SharedLink> link = current_->link();
  return link != nullptr && link->tcp().IsOpen();
}

bool EventChannel::HeartbeatRunning() const { return current_->heartbeat_running.load(); }

bool EventChannel::Connect(int mode) {
  mode_ = mode;
  Disconnect();
  kit::platform::Sleep(static_cast<uint32_t>(timings_.reconnect_pause_ms));

  const ChannelLogin& record = ChannelLoginRecord(ChannelKind::Event, mode);
  const CommandLineClient::CredentialSet device = client_.DeviceCredentials();
  ReceivingLink fresh;
  fresh.link = std::make_shared<SharedLink>();
  TcpLink& tcp = fresh.link->tcp();
  const bool connected = tcp.ConnectTimed(device.address, record.port, timings_.connect_wait_ms);
  tcp.SetSendTimeout(timings_.send_timeout_ms);
  if (!connected) {
    fresh.link->Close();
    return false;
  }
  const ChannelAccount account = CurrentChannelAccount();
  const std::string login =
      config::login_line(ChannelLoginName(record, account), ChannelLoginPassword(account));
  if (!fresh.link->Send(login.data(), static_cast<int>(login.size()))) {
    fresh.link->Close();
    return false;
  }

  // In place before its receiver starts, so that a handler that closes the
  // channel at its first event finds it. Another thread may have opened a
  // channel meanwhile: the later one stays.
  std::shared_ptr<SharedLink> link = fresh.link;
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    std::swap(current_->open, fresh);
  }
  fresh.TearDown(timings_.stop_wait_ms, retired_);

  ControlServices* owner = client_.Owner();
  const int pause = timings_.line_pause_ms;
  auto receiver = std::make_unique<WorkerThread>();
  const bool started =
      receiver->Start("events", [link, owner, pause](WorkerThread::Context& thread) {
        if (thread.StopRequested()) return;
        char line[kLineCapacity + 1];
        for (;;) {
          line[0] = '\0';
          // Ends when the server closes, the channel is closed here, or a line
          // outgrows the buffer; none of these is reported.
          if (!link->tcp().ReceiveMarkedLine(line, kLineCapacity)) return;
          if (owner != nullptr) owner->ReportEventChannelReported(line, "");
          if (thread.PauseUnlessStopped(pause)) return;
        }
      });
  if (!started) return false;  // the link stays open
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    if (current_->open.link == link) {
      current_->open.receiver = std::move(receiver);
      return StartHeartbeatLocked();
    }
  }
  // Closed (or replaced) while the receiver started: it goes with its link.
  ReceivingLink orphan{link, std::move(receiver)};
  orphan.TearDown(timings_.stop_wait_ms, retired_);
  return false;
}

bool EventChannel::StartHeartbeatLocked() {
  // A heartbeat left running by a Disconnect that could not stop it is used
  // again rather than joined by a second one; once it has ended it makes
  // room for a new one.
  if (current_->heartbeat && current_->heartbeat->thread.Finished()) current_->heartbeat.reset();
  if (current_->heartbeat_running || current_->heartbeat) return true;

  auto heartbeat = std::make_unique<Heartbeat>();
  const bool started = heartbeat->thread.Start(
      "beat", [timer = heartbeat->timer, current = current_](WorkerThread::Context& thread) {
        kit::platform::WaitableObject* const waits[] = {&thread.stop_event(), timer.get()};
        for (;;) {
          const int which = kit::platform::WaitForAny(waits, kit::platform::kInfinite);
          if (which == 0) {
            current->heartbeat_running = false;
            break;
          }
          if (which != 1) continue;
          current->heartbeat_running = true;
          // A closed channel makes the send fail; that is ignored.
          if (std::shared_ptr<SharedLink> link = current->link())
            link->Send(kHeartbeat, sizeof kHeartbeat - 1);
        }
      });
  if (!started) return false;
  const bool timed = heartbeat->timer->Set(-timings_.heartbeat_first_ms * kHundredNsPerMs,
                                           timings_.heartbeat_period_ms);
  current_->heartbeat = std::move(heartbeat);
  return timed;
}

void EventChannel::StopHeartbeat() {
  std::unique_ptr<Heartbeat> heartbeat;
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    heartbeat = std::move(current_->heartbeat);
  }
  if (!heartbeat) return;
  if (heartbeat->thread.Stop(timings_.stop_wait_ms)) {
    heartbeat->timer->Cancel();
    return;
  }
  // Not ended in time: it stays (kept by its owner) with its timer, and the
  // next Connect waits for it to end rather than start a second one.
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    if (!current_->heartbeat) current_->heartbeat = std::move(heartbeat);
  }
  LetGo(std::move(heartbeat));
}

void EventChannel::Disconnect() {
  StopHeartbeat();
  ReceivingLink open;
  {
    std::lock_guard<std::mutex> guard(current_->lock);
    std::swap(current_->open, open);
  }
  open.TearDown(timings_.stop_wait_ms, retired_);
}

}  // namespace vistrel::channels
