#pragma once
// One camera kept connected: its own thread owns one control (no window,
// no sound), connects it, opens the event channel, watches the connection
// and reconnects with back-off when it is lost or refused. Commands run on
// the caller's thread, one at a time, and only while the camera streams.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_hub.h"
#include "camera/media_sink.h"
#include "camera/rate_window.h"
#include "core/backoff.h"
#include "core/config.h"
#include "host/com_ptr.h"
#include "host/control_host.h"

namespace kit::gateway {

class CameraSupervisor : public std::enable_shared_from_this<CameraSupervisor> {
 public:
  CameraSupervisor(CameraConfig config, const CameraHub& hub, const HubOptions& options);
  ~CameraSupervisor();
  CameraSupervisor(const CameraSupervisor&) = delete;
  CameraSupervisor& operator=(const CameraSupervisor&) = delete;

  void Start();
  // Asks the thread to stop and waits up to `deadline` for it; a thread
  // still inside the control's Connect then finishes on its own (it holds a
  // reference to this object) and notifies nobody any more.
  void Stop(std::chrono::milliseconds deadline);
  // True once the thread has ended (after a Stop that missed its deadline,
  // the thread ends on its own later).
  bool finished() const;

  const CameraConfig& config() const { return config_; }
  CameraStatus Status() const;

  // Runs `command` with the control while the camera streams.
  template <class F>
  CommandResult WithControl(F&& command) {
    std::lock_guard lock(command_mutex_);
    if (!connected_.load() || host_ == nullptr)
      return CommandResult::Fail(CommandFailure::NotConnected,
                                 "camera \"" + config_.name + "\" is not streaming");
    return command(*host_);
  }

  // Bytes (hex text) to the RS485 port; unless `wait` is zero, the value is
  // the port's next answer within `wait` (hex text, null when none came).
  // One exchange at a time, so that an answer is its own request's.
  CommandResult Rs485Exchange(const std::string& hex, std::chrono::milliseconds wait);

  // The stream as the control's media extension hands it over (its thread).
  void HandleStreamStarted(CameraStream description);
  void HandleVideoFrame(const VideoFrame& frame);
  void HandleAudioPayload(const AudioPayload& payload);
  void HandleStreamStopped(short code);

 private:
  void Run();
  bool ConnectOnce(std::string& why);
  void WatchStream();
  void DisconnectControl();
  bool AttachTap(std::string& why);
  void DetachTap();
  void ReadControlCounters(CameraCounters& counters) const;
  // Sleeps up to `delay`; false when asked to stop meanwhile.
  bool Pause(std::chrono::milliseconds delay);
  void SetState(CameraState state, const std::string& reason = {});
  template <class F>
  void Notify(F&& call) const {
    if (!stopping_.load()) hub_.Notify(call);
  }

  const CameraConfig config_;
  const CameraHub& hub_;
  const HubOptions options_;
  Backoff backoff_;

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool finished_ = false;     // under wake_mutex_
  bool stream_lost_ = false;  // under wake_mutex_: the stream stopped
  bool streaming_ = false;    // under wake_mutex_: between its start and its stop

  std::mutex command_mutex_;  // one command at a time; Connect and Disconnect
                              // take it too
  std::unique_ptr<host::ControlHost> host_;
  // Set and cleared by the supervisor thread, read by Status too; empty
  // when the control has none.
  mutable std::mutex tap_mutex_;
  host::ComPtr<IZelVSMediaTap> tap_;
  MediaSink sink_{*this};
  std::atomic<bool> connected_{false};

  mutable std::mutex status_mutex_;  // guards everything below
  CameraState state_ = CameraState::Connecting;
  std::string reason_;
  std::string mac_;
  CameraStream stream_;
  CameraCounters counters_;
  RateWindow rates_;
  std::chrono::steady_clock::time_point streaming_since_{};
  std::uint64_t rs485_answers_ = 0;  // answers the port gave so far
  std::string rs485_answer_;         // the latest
  std::condition_variable rs485_answered_;

  std::mutex rs485_exchange_mutex_;  // one RS485 exchange at a time
};

}  // namespace kit::gateway
