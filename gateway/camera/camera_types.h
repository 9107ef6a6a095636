#pragma once
// What vsgate knows of one camera at a moment: its state, its stream
// description and its counters. Plain values, copied out of the supervisor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit::gateway {

// connecting: the first attempt is running; streaming: frames flow;
// reconnecting: an attempt after a loss or a failure is running;
// failed: the last attempt failed (reason says why) and the next waits for
// its back-off; stopped: removed or shutting down.
enum class CameraState { Connecting, Streaming, Reconnecting, Failed, Stopped };
inline constexpr CameraState kCameraStates[] = {CameraState::Connecting, CameraState::Streaming,
                                                CameraState::Reconnecting, CameraState::Failed,
                                                CameraState::Stopped};
const char* CameraStateName(CameraState state);

// The control's error codes vsgate tells apart.
inline constexpr short kControlInvalidParameter = 1026;  // a value out of its range
inline constexpr short kControlLoginRefused = 1030;      // the device refused the account

// What the device tells when a stream starts: the picture size, the sound's
// coding and the MPEG-4 headers.
struct CameraStream {
  int width = 0;
  int height = 0;
  int audio_law = 0;                 // 0 A-law, 1 µ-law
  int audio_bit_rate = 0;            // 0..3 for 16, 24, 32, 40 kbit/s
  std::vector<std::uint8_t> config;  // MPEG-4 VOS/VO/VOL headers
  bool valid() const { return width > 0 && height > 0; }
  int audio_kbit() const { return 16 + 8 * audio_bit_rate; }
};

struct CameraCounters {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t key_frames = 0;
  std::uint64_t audio_payloads = 0;
  std::uint64_t reconnects = 0;
  double fps = 0;          // over the last 10 s
  double bit_rate = 0;     // video bits per second over the last 10 s
  std::string last_error;  // the control's last error text ("" for none)
  short last_error_code = 0;
  // The control's own drop counters, where it reports them.
  std::uint64_t ring_refused = 0;
  std::uint64_t decode_failed = 0;
  std::uint64_t worker_exceptions = 0;
  std::uint64_t audio_refused = 0;
  std::uint64_t queue_dropped = 0;  // by the stream library's queue, the control fell behind
};

struct CameraStatus {
  std::string name;
  std::string address;
  CameraState state = CameraState::Connecting;
  std::string reason;  // why it failed, for Failed
  std::string mac;     // "" until the first connection
  CameraStream stream;
  CameraCounters counters;
  double streaming_seconds = 0;  // since the current stream started
};

// The bytes of one frame, made once per frame and never changed: every part
// that keeps a frame keeps a reference to this block rather than a copy.
using FrameBlock = std::vector<std::uint8_t>;

// One compressed video frame as the device sent it. A key frame starts with
// the configuration headers (the control's key frames carry them). `data`
// and `size` are valid only during the listener's call; `block`, where
// there is one, holds the same bytes for as long as a part keeps it.
struct VideoFrame {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const FrameBlock> block;
  bool key = false;
  std::int64_t receive_us = 0;         // monotonic clock, microseconds
  std::int64_t device_timestamp = -1;  // the device's, when it gives one
};

// Sound, mono at 8000 samples a second: 16-bit linear PCM in native byte
// order (AudioPayload::Pcm) or G.711 codes, a byte a sample (G711).
using SoundBlock = std::vector<std::uint8_t>;

// One G.726 audio payload as the device sent it (same lifetime rule), with
// the law and rate it was coded at.
struct AudioPayload {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int64_t receive_us = 0;
  int audio_law = 0;       // as in CameraStream
  int audio_bit_rate = 0;  // as in CameraStream

  // The payload as PCM, decoded once, by the first part that asks, for every
  // part (the listeners of one payload are called one after the other);
  // null when it does not decode. The block may be kept.
  std::shared_ptr<const SoundBlock> Pcm() const;
  // The same in G.711 in the stream's own law (A-law or µ-law, as RTP's
  // PCMA and PCMU carry it), made once from Pcm() for every part.
  std::shared_ptr<const SoundBlock> G711() const;

 private:
  mutable std::shared_ptr<const SoundBlock> pcm_, g711_;
  mutable bool decoded_ = false, companded_ = false;
};

}  // namespace kit::gateway
