#pragma once
// What a part of vsgate hears from the cameras. A listener overrides the
// calls it needs; each call names its camera. Calls run on the camera's own
// threads (several cameras call at once), must return quickly (copy or
// queue, never block on the network) and must not add or remove listeners.
#include <string>

#include "camera/camera_types.h"

namespace kit::gateway {

class CameraListener {
 public:
  virtual ~CameraListener() = default;

  // A camera joined (start-up, reload) or left (reload, shutdown).
  virtual void OnCameraAdded(const std::string& /*camera*/) {}
  virtual void OnCameraRemoved(const std::string& /*camera*/) {}

  virtual void OnStateChanged(const std::string& /*camera*/, CameraState /*state*/,
                              const std::string& /*reason*/) {}

  // One line of the device's event channel ("MOTION 1", ...), as it came.
  virtual void OnEventLine(const std::string& /*camera*/, const std::string& /*line*/) {}

  // Before the first frame of every (re)connection.
  virtual void OnStreamStarted(const std::string& /*camera*/, const CameraStream& /*stream*/) {}
  virtual void OnVideoFrame(const std::string& /*camera*/, const VideoFrame& /*frame*/) {}
  virtual void OnAudioPayload(const std::string& /*camera*/, const AudioPayload& /*payload*/) {}
  // The stream ended with the control's code (0: vsgate disconnected it).
  virtual void OnStreamStopped(const std::string& /*camera*/, short /*code*/) {}

  // Text that came back over the camera's RS485 bridge.
  virtual void OnRs485Received(const std::string& /*camera*/, const std::string& /*text*/) {}
  // An error the control raised outside any command (stream, channels).
  virtual void OnControlError(const std::string& /*camera*/, short /*code*/,
                              const std::string& /*message*/) {}
  // A part of vsgate stopped doing its work for a camera (the recording on a
  // full disk, ...); an empty message: it works again.
  virtual void OnPartError(const std::string& /*camera*/, const std::string& /*part*/,
                           const std::string& /*message*/) {}
};

}  // namespace kit::gateway
