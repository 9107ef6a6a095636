/*
 * Keeps one camera connected from a thread of its own: it creates the control, connects, watches
 * the stream, and after a failure or loss waits out a back-off and tries again until told to stop.
 * Frames, audio and events come in through handlers that update counters and then pass the data to
 * the hub's listeners. The state those threads share is split over several mutexes: wake_mutex_
 * for the stop and stream flags, status_mutex_ for what Status reports, command_mutex_ for the
 * control, tap_mutex_ for the media tap. Listeners are called with none of these held, so a
 * listener may ask for the status.
 */
#include "camera/camera_supervisor.h"

#include <time.h>
#include "kernel/thread_name.h"

#include <cstring>
#include <utility>

#include "camera/settings_access.h"
#include "core/log.h"

namespace kit::gateway {
namespace {

std::int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast widens before the multiplication, so a narrow time_t cannot overflow. 5 s and
  // 250000999 ns give 5250000.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

CameraSupervisor::CameraSupervisor(CameraConfig config, const CameraHub& hub,
                                   const HubOptions& options)
    : config_(std::move(config)), hub_(hub), options_(options), backoff_(options.backoff) {}

CameraSupervisor::~CameraSupervisor() {
  // Destroying a joinable std::thread ends the process, and the last reference may be dropped by
  // that very thread, which cannot join itself.
  if (thread_.joinable()) thread_.detach();
}

void CameraSupervisor::Start() {
  // The thread's own reference keeps the object alive until Run returns, even after Stop has
  // detached it. The supervisor must already be owned by a shared_ptr.
  auto self = shared_from_this();
  thread_ = std::thread([self] { self->Run(); });
}

void CameraSupervisor::Stop(std::chrono::milliseconds deadline) {
  stopping_.store(true);
  // Taking the mutex before notifying closes a gap: a waiter that has just seen stopping_ false is
  // asleep by the time the lock is granted, so it gets the wake-up.
  std::unique_lock lock(wake_mutex_);
  wake_.notify_all();
  rs485_answered_.notify_all();
  const bool done = wake_.wait_for(lock, deadline, [&] { return finished_; });
  lock.unlock();
  if (!thread_.joinable()) return;
  if (done) {
    thread_.join();
  } else {
    LogWarning("camera", config_.name, "still connecting; leaving that attempt to end on its own");
    thread_.detach();
  }
}

bool CameraSupervisor::finished() const {
  std::lock_guard lock(wake_mutex_);
  return finished_;
}

CameraStatus CameraSupervisor::Status() const {
  std::lock_guard lock(status_mutex_);
  CameraStatus s;
  s.name = config_.name;
  s.address = config_.address;
  s.state = state_;
  s.reason = reason_;
  s.mac = mac_;
  s.stream = stream_;
  s.counters = counters_;
  // Takes tap_mutex_ while status_mutex_ is held. Code holding tap_mutex_ must therefore not take
  // status_mutex_, or the two can deadlock.
  ReadControlCounters(s.counters);
  const std::int64_t now = MonotonicMicros();
  s.counters.fps = rates_.FramesPerSecond(now);
  s.counters.bit_rate = rates_.BitsPerSecond(now);
  if (state_ == CameraState::Streaming)
    s.streaming_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - streaming_since_).count();
  return s;
}

void CameraSupervisor::SetState(CameraState state, const std::string& reason) {
  {
    std::lock_guard lock(status_mutex_);
    // A repeat is dropped only when state and reason both match. After a loss, Reconnecting with a
    // reason and then Reconnecting without one count as two changes, and listeners hear both.
    if (state_ == state && reason_ == reason) return;
    state_ = state;
    reason_ = reason;
    if (state == CameraState::Streaming) streaming_since_ = std::chrono::steady_clock::now();
  }
  const std::string text =
      CameraStateName(state) + (reason.empty() ? std::string() : " (" + reason + ")");
  if (state == CameraState::Failed)
    LogWarning("camera", config_.name, text);
  else
    LogInfo("camera", config_.name, text);
  Notify([&](CameraListener& l) { l.OnStateChanged(config_.name, state, reason); });
}

bool CameraSupervisor::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(wake_mutex_);
  // Stop cuts the delay short; false tells the caller to leave its loop.
  wake_.wait_for(lock, delay, [&] { return stopping_.load(); });
  return !stopping_.load();
}

void CameraSupervisor::Run() {
  // The camera's own name: the library's threads it starts are named after
  // it ("door/recv", "door/fetch").
  kit::platform::NameThisThread(config_.name);
  std::string why;
  {
    std::lock_guard lock(command_mutex_);
    host_ = host::ControlHost::Create(why);
  }
  if (host_ == nullptr) {
    SetState(CameraState::Failed, why);
  } else {
    host::ControlEvents events;
    events.error = [this](short code, const std::string& message) {
      {
        std::lock_guard lock(status_mutex_);
        counters_.last_error = message;
        counters_.last_error_code = code;
      }
      LogDebug("camera", config_.name, "control error " + std::to_string(code) + ": " + message);
      Notify([&](CameraListener& l) { l.OnControlError(config_.name, code, message); });
    };
    events.rs485 = [this](const std::string& text) {
      {
        std::lock_guard lock(status_mutex_);
        ++rs485_answers_;
        rs485_answer_ = text;
      }
      rs485_answered_.notify_all();
      Notify([&](CameraListener& l) { l.OnRs485Received(config_.name, text); });
    };
    events.event_channel = [this](const std::string& text) {
      // The line as the device sent it, without its line ending.
      std::string line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      LogDebug("camera", config_.name, "event: " + line);
      Notify([&](CameraListener& l) { l.OnEventLine(config_.name, line); });
    };
    host_->SetEvents(std::move(events));
    host_->control()->put_TimeOut(static_cast<short>(config_.timeout_ms));
    // A missing tap is only a warning: the camera still connects and takes commands, but no sink
    // is attached.
    if (!AttachTap(why)) LogWarning("camera", config_.name, why);

    bool first = true;
    while (!stopping_.load()) {
      SetState(first ? CameraState::Connecting : CameraState::Reconnecting);
      if (!ConnectOnce(why)) {
        if (stopping_.load()) break;
        SetState(CameraState::Failed, why);
        first = false;
        if (!Pause(backoff_.Next())) break;
        continue;
      }
      // Entering Streaming stamps streaming_since_, which WatchStream measures from, so this has
      // to come first.
      SetState(CameraState::Streaming);
      WatchStream();
      DisconnectControl();
      if (stopping_.load()) break;
      {
        std::lock_guard lock(status_mutex_);
        // Counts lost connections; attempts that fail to connect do not add to it.
        ++counters_.reconnects;
      }
      first = false;
      SetState(CameraState::Reconnecting, "the connection was lost");
      if (!Pause(backoff_.Next())) break;
    }
    // Covers the exits that skip the disconnect inside the loop. The sink is then removed before
    // the control is released.
    DisconnectControl();
    DetachTap();
    std::lock_guard lock(command_mutex_);
    host_.reset();
  }
  {
    std::lock_guard lock(status_mutex_);
    // Set directly rather than through SetState, so listeners are not told and the last reason
    // stays.
    state_ = CameraState::Stopped;
  }
  std::lock_guard lock(wake_mutex_);
  // Comes last because Stop joins on it: by now the control has been released.
  finished_ = true;
  wake_.notify_all();
}

bool CameraSupervisor::ConnectOnce(std::string& why) {
  {
    std::lock_guard lock(wake_mutex_);
    // Cleared before connecting, so that a stream end during the new connection is kept for
    // WatchStream.
    stream_lost_ = false;
  }
  {
    std::lock_guard lock(command_mutex_);
    if (!host_->Connect(config_.address, config_.user, config_.password, why)) {
      // The tools' own wording names their options; a camera's account is
      // in the configuration file.
      if (host_->last_failure().code == kControlLoginRefused)
        why = "login refused by " + config_.address +
              ": check the camera's \"user\" and \"password\" (or \"password_file\")";
      return false;
    }
    connected_.store(true);
  }
  if (config_.events != EventChannelMode::Off) {
    const char* mode = config_.events == EventChannelMode::Tcp ? "zelEvtModeTCP" : "zelEvtModeHTTP";
    // A refused event channel or an unreadable MAC address is tolerated: the connection still
    // counts as made, and an earlier MAC address stays.
    CommandResult opened = WithControl([&](host::ControlHost& host) {
      return CallMethod(host, "EventChannel.Connect", nlohmann::json::array({mode}));
    });
    if (!opened.ok()) LogWarning("camera", config_.name, "event channel: " + opened.message);
  }
  CommandResult mac =
      WithControl([](host::ControlHost& host) { return ReadSetting(host, "Net.MacAddress"); });
  if (mac.ok() && mac.value.is_string()) {
    std::lock_guard lock(status_mutex_);
    mac_ = mac.value.get<std::string>();
  }
  return true;
}

void CameraSupervisor::WatchStream() {
  while (!stopping_.load()) {
    {
      // The stream's end wakes the watch at once; a running stream needs no
      // frequent look, a stopped one is looked at until the library has
      // given it up or started it again.
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, streaming_ ? options_.streaming_poll : options_.poll,
                     [&] { return stopping_.load() || stream_lost_; });
      if (stopping_.load()) return;
      stream_lost_ = false;
    }
    // The library recovers a broken stream on its own; the connection is
    // lost only when the control is neither connected nor connecting.
    VARIANT_BOOL disconnected = VARIANT_FALSE;
    host_->control()->get_IsDisconnected(&disconnected);
    if (disconnected == VARIANT_TRUE) return;
    std::lock_guard lock(status_mutex_);
    // Only a stream that has lasted resets the delay. With the default 10 s, one that drops after
    // 3 s leaves the back-off growing, so a flapping camera is not retried at the shortest delay
    // each time.
    if (std::chrono::steady_clock::now() - streaming_since_ >= options_.stable_after)
      backoff_.Reset();
  }
}

bool CameraSupervisor::AttachTap(std::string& why) {
  auto tap = host::ComPtr<IZelVSMediaTap>::Query(host_->control(), IID_IZelVSMediaTap);
  if (!tap) {
    why = "the control has no media extension: no frames, no RTSP, no snapshots";
    return false;
  }
  // A gateway opens no sound device; without a window and without a picture
  // consumer the control decodes nothing either.
  tap->put_SoundOutput(VARIANT_FALSE);
  // Frames as they arrive, not one per 16 ms tick: no frame waits for a
  // tick, and a camera faster than the tick is not held back.
  tap->put_Pacing(zelPacingArrival);
  // The tap is given the address of a member, so DetachTap must run before this object goes.
  tap->AddSink(&sink_);
  std::lock_guard lock(tap_mutex_);
  tap_ = std::move(tap);
  return true;
}

void CameraSupervisor::DetachTap() {
  host::ComPtr<IZelVSMediaTap> tap;
  {
    std::lock_guard lock(tap_mutex_);
    // Moved out under the lock and used outside it, so a Status call does not wait for RemoveSink.
    tap = std::move(tap_);
  }
  if (!tap) return;
  tap->RemoveSink(&sink_);
}

void CameraSupervisor::ReadControlCounters(CameraCounters& counters) const {
  ZelVSStreamCounters c{};
  {
    std::lock_guard lock(tap_mutex_);
    // Without a tap, or when the query fails, the caller's values stay as they were.
    if (!tap_ || FAILED(tap_->GetCounters(&c))) return;
  }
  // Two causes are reported as one number: 3 refused and 4 flushed show as 7.
  counters.ring_refused = c.ring_refused + c.ring_flushed;
  counters.decode_failed = c.decode_failed;
  counters.worker_exceptions = c.fetch_exceptions + c.display_exceptions;
  counters.audio_refused = c.audio_refused;
  counters.queue_dropped = c.queue_dropped;
}

void CameraSupervisor::DisconnectControl() {
  std::lock_guard lock(command_mutex_);
  // Cleared under the same mutex that Connect holds, so the flag and the control change together.
  connected_.store(false);
  if (host_ != nullptr) host_->Disconnect();
}

void CameraSupervisor::HandleStreamStarted(CameraStream description) {
  {
    std::lock_guard lock(wake_mutex_);
    streaming_ = true;
  }
  {
    std::lock_guard lock(status_mutex_);
    // Stored before the listeners are told, so one that asks for the status finds the new
    // description.
    stream_ = description;
  }
  Notify([&](CameraListener& l) { l.OnStreamStarted(config_.name, description); });
}

void CameraSupervisor::HandleVideoFrame(const VideoFrame& frame) {
  {
    std::lock_guard lock(status_mutex_);
    ++counters_.frames;
    counters_.bytes += frame.size;
    rates_.Add(frame.receive_us, frame.size);
    if (frame.key) ++counters_.key_frames;
  }
  Notify([&](CameraListener& l) { l.OnVideoFrame(config_.name, frame); });
}

void CameraSupervisor::HandleAudioPayload(const AudioPayload& payload) {
  {
    std::lock_guard lock(status_mutex_);
    ++counters_.audio_payloads;
  }
  Notify([&](CameraListener& l) { l.OnAudioPayload(config_.name, payload); });
}

void CameraSupervisor::HandleStreamStopped(short code) {
  {
    std::lock_guard lock(status_mutex_);
    // Empties the rate window so that frames of the ended stream do not count towards the next
    // one; the totals stay.
    rates_.Clear();
  }
  Notify([&](CameraListener& l) { l.OnStreamStopped(config_.name, code); });
  std::lock_guard lock(wake_mutex_);
  // From here the watch uses the short poll, and stream_lost_ ends its current wait. Listeners
  // have already heard of the stop when this wake-up is sent.
  streaming_ = false;
  stream_lost_ = true;
  wake_.notify_all();
}

CommandResult CameraSupervisor::Rs485Exchange(const std::string& hex,
                                              std::chrono::milliseconds wait) {
  // One exchange at a time, or two callers could both take the same answer.
  std::lock_guard exchange(rs485_exchange_mutex_);
  std::uint64_t before = 0;
  {
    std::lock_guard lock(status_mutex_);
    // Read before sending, since the answer may arrive before the wait begins. If it was 4 and the
    // answer makes it 5, the wait ends at once.
    before = rs485_answers_;
  }
  CommandResult sent = WithControl([&](host::ControlHost& host) {
    return CallMethod(host, "RS485.Send", nlohmann::json::array({hex}));
  });
  if (!sent.ok() || wait.count() == 0) return sent;
  std::unique_lock lock(status_mutex_);
  // Stop also ends this wait, so the count is compared again: a wake-up without an answer gives
  // null, as a timeout does.
  if (!rs485_answered_.wait_for(lock, wait,
                                [&] { return rs485_answers_ > before || stopping_.load(); }) ||
      rs485_answers_ == before)
    return CommandResult::Ok(nullptr);
  // Holds the newest text if several came. Line endings are cut from this copy, while listeners
  // got the text unchanged.
  std::string answer = rs485_answer_;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return CommandResult::Ok(answer);
}

}  // namespace kit::gateway
