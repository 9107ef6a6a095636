#pragma once
// The control's media extension: our own interface beside the type
// library's, for hosts that want the stream itself rather than a window.
// It is not described in the type library and cannot be reached through
// IDispatch; ask any interface of the control for it:
//
//   IZelVSMediaTap* tap = nullptr;
//   control->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&tap));
//   tap->put_SoundOutput(VARIANT_FALSE);  // before Connect: no sound device is opened
//   tap->AddSink(&my_sink);               // my_sink: an IZelVSMediaSink of the host
//   control->Connect(address, user, password);
//   ...
//   control->Disconnect();                // OnStreamStopped(0)
//   tap->RemoveSink(&my_sink);
//   tap->Release();
//
// A control works without a window: it connects and streams as usual, and
// while it has no window and no picture consumer (put_PictureConsumer) it
// neither decodes nor draws video. Audio is decoded only for the sound
// output and a running recording.
#include <stdint.h>

#include "vistrel.h"

// {5B0E3C1A-8D47-4F2B-9A61-3C7E2D9B4F10}
inline constexpr IID IID_IZelVSMediaTap = {
    0x5B0E3C1A, 0x8D47, 0x4F2B, {0x9A, 0x61, 0x3C, 0x7E, 0x2D, 0x9B, 0x4F, 0x10}};

// How the control's fetch thread takes the stream's frames: on the
// control's 16 ms tick, one frame or audio payload per tick (the control's
// documented behaviour, and the default), or as they arrive: the thread
// sleeps until the stream library queues something and then takes all that
// waits, so that a frame reaches the sinks without waiting for a tick and a
// stream of more than 62 items a second is not held back. With arrival
// pacing the stream library's receive thread sleeps until bytes arrive too
// (OXC_SetBlockingReceive), and no display thread runs while there is no
// window and no picture consumer: a stream wakes the control once per chunk
// it sends and not otherwise.
enum ZelVSPacing {
  zelPacingTick = 0,
  zelPacingArrival = 1,
};

// What a stream carries, told before its first frame.
struct ZelVSStreamDescription {
  int32_t width;  // picture size in pixels
  int32_t height;
  ZelVSAudioDataFormat audio_format;  // zelAudioALaw or zelAudioULaw
  ZelVSAudioBitRate audio_bit_rate;   // zelAudioBitRate16k .. zelAudioBitRate40k
  // The MPEG-4 configuration (visual object sequence, visual object and
  // video object layer headers) that every key frame starts with: what a
  // decoder needs first, and an SDP "config=" in hex. Valid during the call.
  const uint8_t* config;
  int32_t config_size;
};

// One compressed video frame or one audio payload. The bytes are valid only
// during the call.
struct ZelVSMediaFrame {
  const uint8_t* data;
  int32_t size;
  bool key;  // video: a key frame (it starts with the configuration); audio: always false
  int64_t receive_time_us;  // when the control took it, CLOCK_MONOTONIC in microseconds
  bool has_device_time;     // the stream carries no time stamps of the device: false today
  int64_t device_time_us;
  int32_t width;  // video: the picture size; audio: 0
  int32_t height;
  int32_t sample_rate;  // audio: 8000; video: 0
};

// A decoded picture: 24-bit, rows bottom-up, pixels blue-green-red, each row
// padded to a multiple of 4 bytes (stride), as the control decodes it.
struct ZelVSPicture {
  const uint8_t* data;  // OnPicture: valid only during the call
  int32_t width;
  int32_t height;
  int32_t stride;          // bytes per row
  int32_t size;            // stride * height
  uint64_t sequence;       // 1 for the first picture of the control, then counting up
  int64_t decode_time_us;  // CLOCK_MONOTONIC in microseconds
};

// What a control has received and what it dropped, since it was created.
// Each drop also writes one line to standard error when VISTREL_TRACE_DROPS
// is set (rate-limited).
struct ZelVSStreamCounters {
  uint64_t video_frames;      // compressed video frames taken from the stream
  uint64_t key_frames;        // of which key frames
  uint64_t audio_payloads;    // audio payloads taken from the stream
  uint64_t bytes;             // bytes of both
  uint64_t stream_starts;     // streams started (OnStreamStarted)
  uint64_t pictures_decoded;  // video frames decoded to pictures
  uint64_t pictures_drawn;    // pictures drawn into the window
  // Drops:
  uint64_t ring_refused;        // video frames the frame ring had no room for (not shown)
  uint64_t ring_flushed;        // video frames dropped at once when too many waited
  uint64_t decode_failed;       // video frames that did not decode
  uint64_t audio_refused;       // audio blocks the sound output refused or could not open for
  uint64_t fetch_exceptions;    // exceptions caught in the fetch thread (that tick skipped)
  uint64_t display_exceptions;  // exceptions caught in the display thread (that frame skipped)
  // Frames and payloads the stream library's queue dropped because the
  // fetch thread fell behind (a backlog emptied at once, the frames up to
  // the next key frame, audio refused while the queue was full).
  uint64_t queue_dropped;
};

// Implemented by the host; not reference-counted: the host keeps it alive
// from AddSink until RemoveSink has returned. Callbacks of one control come
// one at a time for frames (the control's fetch thread) and for pictures
// (its display thread); they must return quickly (copy or queue) and must
// not call RemoveSink, Disconnect or Release of that control.
class IZelVSMediaSink {
 public:
  // After every connect and every restart of the stream, before its first
  // frame: the stream starts with its first key frame.
  virtual void OnStreamStarted(const ZelVSStreamDescription& /*description*/) {}
  // Every compressed video frame as received, from the first key frame on.
  virtual void OnVideoFrame(const ZelVSMediaFrame& /*frame*/) {}
  // Every G.726 audio payload as the device sent it, once the stream started.
  virtual void OnAudioPayload(const ZelVSMediaFrame& /*payload*/) {}
  // The stream ended: 0 for the host's Disconnect, 2050 when the server was
  // lost or the library restarts a broken stream (another OnStreamStarted
  // follows when it comes back).
  virtual void OnStreamStopped(short /*code*/) {}
  // Each decoded picture, while the control is a picture consumer.
  virtual void OnPicture(const ZelVSPicture& /*picture*/) {}

 protected:
  ~IZelVSMediaSink() = default;
};

class IZelVSMediaTap : public IUnknown {
 public:
  // Any number of sinks; adding one twice or removing an unknown one gives
  // S_FALSE. RemoveSink returns only when no callback of that sink is
  // running or will run.
  virtual HRESULT AddSink(IZelVSMediaSink* sink) = 0;
  virtual HRESULT RemoveSink(IZelVSMediaSink* sink) = 0;
  // Off: the control opens no sound device at all (an open one is closed at
  // the next audio payload). On by default.
  virtual HRESULT put_SoundOutput(VARIANT_BOOL on) = 0;
  virtual HRESULT get_SoundOutput(VARIANT_BOOL* on) = 0;
  // On: the control decodes every picture even without a window, hands it
  // to OnPicture and keeps the latest for GetPicture. Off by default;
  // switched on mid-stream, decoding begins at the next key frame.
  virtual HRESULT put_PictureConsumer(VARIANT_BOOL on) = 0;
  virtual HRESULT get_PictureConsumer(VARIANT_BOOL* on) = 0;
  // Copies the latest decoded picture if its sequence number is greater than
  // `newer_than` (0: any): S_OK with `*picture` filled (data = buffer);
  // S_FALSE when there is none newer; E_INVALIDARG when buffer_size is too
  // small (picture->size then says how much is needed); E_POINTER for a null
  // picture or buffer.
  virtual HRESULT GetPicture(uint64_t newer_than, uint8_t* buffer, int32_t buffer_size,
                             ZelVSPicture* picture) = 0;
  virtual HRESULT GetCounters(ZelVSStreamCounters* counters) = 0;
  // zelPacingTick by default; E_INVALIDARG for another value. Takes effect
  // at once, mid-stream too.
  virtual HRESULT put_Pacing(ZelVSPacing pacing) = 0;
  virtual HRESULT get_Pacing(ZelVSPacing* pacing) = 0;
};
